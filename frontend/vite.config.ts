/// <reference types="vitest/config" />
import { defineConfig } from 'vite';

// The program embeds dist/ and serves it as is, so the build writes one page,
// its script (assets/app.js), the chunks the page loads later by a dynamic
// import (assets/<module>.js, such as the console face's), one style sheet
// (assets/app.css) and the ambient track copied from public/assets/. The names
// carry no hash, as app.js never did: the program serves the files it was
// built with.
export default defineConfig({
  esbuild: { jsx: 'automatic', jsxImportSource: 'preact' },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    cssCodeSplit: false,
    modulePreload: false,
    assetsInlineLimit: 0,
    rollupOptions: {
      output: {
        entryFileNames: 'assets/app.js',
        chunkFileNames: 'assets/[name].js',
        assetFileNames: (asset) =>
          (asset.names ?? []).some((n) => n.endsWith('.css')) ? 'assets/app.css' : 'assets/[name][extname]',
      },
    },
  },
  test: {
    include: ['src/**/*.test.{ts,tsx}'],
    environment: 'node',
  },
});
