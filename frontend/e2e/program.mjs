// The pieces the end-to-end checks and the page benchmark share: starting the
// real program on a temporary machine and reading its page address, stopping
// it, and a headless chromium with a private profile.

import { spawn } from 'node:child_process';
import { mkdirSync, symlinkSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';

export const uiLineTimeoutMs = 60_000;
const uiLine = /^Velmorant UI: (http:\/\/127\.0\.0\.1:\d+\/#token=[0-9a-fA-F]{64})\s*$/;

// The test build of the program (app/e2e: the same program over loopback fakes
// of the store services and a scripted device layer): $VELMORANT_E2E_BIN, else
// velmorant-e2e in the build folder of `bin` (the shipped program); '' when
// neither is known.
export function testBuildPath(bin) {
  if (process.env.VELMORANT_E2E_BIN) return process.env.VELMORANT_E2E_BIN;
  return bin ? join(dirname(bin), 'e2e', 'velmorant-e2e') : '';
}

// Starts `bin` with `env` and `args` and resolves with {child, address}: the
// page address from its UI line, or null (with the reason logged) when none
// came in time or the program ended first.
export function startProgram(bin, env, args = []) {
  return new Promise((resolvePromise) => {
    const stderr = [];
    const child = spawn(bin, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let settled = false;
    const done = (address, why) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      if (why)
        console.log(`e2e: ${why}${stderr.length ? `; its last error output:\n${stderr.join('').slice(-2000)}` : ''}`);
      resolvePromise({ child, address });
    };
    const timer = setTimeout(
      () => done(null, `no "Velmorant UI: " line within ${uiLineTimeoutMs / 1000} s`),
      uiLineTimeoutMs,
    );
    child.on('error', (err) => done(null, `cannot start ${bin}: ${err.message}`));
    child.on('exit', (code, signal) =>
      done(null, `the program ended (${signal ?? `exit ${code}`}) before its UI line`),
    );
    child.stderr.on('data', (chunk) => {
      stderr.push(String(chunk));
      if (stderr.length > 50) stderr.shift();
    });
    createInterface({ input: child.stdout }).on('line', (line) => {
      const m = uiLine.exec(line);
      if (m) done(m[1]);
    });
  });
}

// Ends the program with SIGTERM (SIGKILL after 5 s) and waits for it.
export async function stopProgram(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((r) => child.once('exit', r));
  child.kill('SIGTERM');
  const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
  await exited;
  clearTimeout(timer);
}

// A headless chromium with a private profile whose page reaches only the
// loopback interface: a request anywhere else (a store's picture host, say)
// is aborted, as it would fail on a machine without a network.
export async function launchBrowser(executablePath, profileDir) {
  const context = await chromium.launchPersistentContext(profileDir, {
    executablePath,
    headless: true,
    viewport: { width: 1280, height: 800 },
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      // Everything but loopback goes to a proxy that is not there (loopback
      // never uses a proxy), and no host name but the loopback address
      // resolves. The browser refuses the request itself, so the page's own
      // requests pass without a detour through the test process.
      '--proxy-server=http://127.0.0.1:9',
      '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1',
    ],
  });
  return context;
}

// Makes the bare machine under `work`: a prefix with C: (drive_c) and Z: (/),
// and private settings, data, runtime and browser-profile folders. Returns the
// program's environment for it (no display, so the program runs headless).
export function bareMachine(work) {
  const prefix = join(work, 'prefix');
  mkdirSync(join(prefix, 'drive_c', 'users', 'player'), { recursive: true });
  mkdirSync(join(prefix, 'dosdevices'), { recursive: true });
  symlinkSync('../drive_c', join(prefix, 'dosdevices', 'c:'));
  symlinkSync('/', join(prefix, 'dosdevices', 'z:'));
  for (const d of ['config', 'data', 'runtime', 'profile']) mkdirSync(join(work, d), { mode: 0o700 });
  const env = { ...process.env };
  for (const name of ['DISPLAY', 'WAYLAND_DISPLAY', 'WINEPREFIX']) delete env[name];
  Object.assign(env, {
    VELMORANT_PREFIX: prefix,
    XDG_CONFIG_HOME: join(work, 'config'),
    XDG_DATA_HOME: join(work, 'data'),
    XDG_RUNTIME_DIR: join(work, 'runtime'),
  });
  return { prefix, env };
}
