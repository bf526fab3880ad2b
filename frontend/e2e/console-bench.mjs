#!/usr/bin/env node
// Benchmark of the console face with 2,000 games in headless chromium,
// against the stand-in program of standin.mjs. Prints, each beside its goal:
// the first paint (navigation start → hero title and first tiles painted),
// the focus-move latency over 200 moves (a pad "right" delivered on the
// page's event stream → hero and carousel updated and painted; p50 and p95,
// goal p95 within one 16 ms frame) and the layouts per move (the row moves
// by transform only). Run after `npm run build`.

import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser } from './program.mjs';
import { startStandIn } from './standin.mjs';

const chromiumPath = process.env.VELMORANT_CHROMIUM || '/usr/bin/chromium';
const count = 2000;
const moves = 200;

const games = Array.from({ length: count }, (_, i) => ({
  game: {
    id: `game_${i}`,
    name: `Bench Game ${String(i).padStart(4, '0')}`,
    lastPlayedAt: 1_700_000_000 + (count - i) * 60,
    totalPlaySeconds: i * 37,
    coverPath: i < 200 ? `cover_${i}.png` : undefined,
  },
  installed: true,
  installations: [{ id: `inst_${i}`, source: ['steam', 'gog', 'standalone'][i % 3] }],
  snapshots: [],
}));

// In the page before its scripts: keeps the event stream so the bench can
// deliver a pad event the way the program's stream does, and notes when the
// hero title and the first tiles are first painted.
function instrument() {
  const Native = window.EventSource;
  window.EventSource = class extends Native {
    constructor(...args) {
      super(...args);
      window.__stream = this;
    }
  };
  new MutationObserver((_, observer) => {
    if (!document.querySelector('[data-testid="hero-title"]') || !document.querySelector('.console-tile')) return;
    observer.disconnect();
    requestAnimationFrame(() => (window.__firstPaintMs = performance.now()));
  }).observe(document, { subtree: true, childList: true });
}

// Delivers `n` pad "right" events one after another. For each: the time
// from delivery until the hero and the carousel are updated and laid out
// (the page's own work for the move), and until the frame that shows it is
// painted (which also counts waiting for the next frame and the raster, and
// so depends on the machine's load).
function timeMoves(n) {
  const painted = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  const microtasks = async () => {
    for (let i = 0; i < 10; i++) await new Promise((r) => queueMicrotask(r));
  };
  const title = () => document.querySelector('[data-testid="hero-title"]').textContent;
  return (async () => {
    const updated = [];
    const framed = [];
    for (let i = 0; i < n; i++) {
      await painted();
      const before = title();
      const start = performance.now();
      window.__stream.onmessage(
        new MessageEvent('message', { data: JSON.stringify({ name: 'controller:nav', payload: { dir: 'right' } }) }),
      );
      await microtasks();
      document.querySelector('[data-testid="carousel-row"]').getBoundingClientRect();
      if (title() === before) throw new Error(`move ${i} did not change the hero`);
      updated.push(performance.now() - start);
      await painted();
      framed.push(performance.now() - start);
    }
    return { updated, framed };
  })();
}

const quantile = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];

const standIn = await startStandIn({
  answers: {
    ListGames: () => games,
    // No monitor choice and no audio picker: the pad goes to the carousel.
    PrepareMonitorPick: () => {
      throw new Error('bench: no monitor pick');
    },
  },
});
const profile = mkdtempSync(join(tmpdir(), 'vt-console-bench-'));
const browser = await launchBrowser(chromiumPath, profile);
try {
  const page = await browser.newPage();
  await page.setViewportSize({ width: 1920, height: 1080 });
  await page.addInitScript(instrument);
  await page.goto(standIn.url);
  await page.waitForFunction(() => window.__firstPaintMs && window.__stream?.readyState === 1);
  const firstPaint = await page.evaluate(() => window.__firstPaintMs);

  if (process.env.VT_BENCH_CSS) await page.addStyleTag({ content: process.env.VT_BENCH_CSS });
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  const metric = async (name) =>
    (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === name)?.value ?? 0;
  const names = ['LayoutCount', 'ScriptDuration', 'LayoutDuration', 'RecalcStyleDuration', 'TaskDuration'];
  const before = Object.fromEntries(await Promise.all(names.map(async (n) => [n, await metric(n)])));
  const times = await page.evaluate(timeMoves, moves);
  const after = Object.fromEntries(await Promise.all(names.map(async (n) => [n, await metric(n)])));
  const layoutsBefore = before.LayoutCount;
  const layoutsAfter = after.LayoutCount;
  if (process.env.VT_BENCH_DETAIL)
    for (const n of names.slice(1))
      console.log(`${n} per move: ${(((after[n] - before[n]) / moves) * 1000).toFixed(2)} ms`);
  const tiles = await page.evaluate(() => document.querySelectorAll('.console-tile').length);

  const line = (what, list) => {
    const sorted = [...list].sort((a, b) => a - b);
    const p95 = quantile(sorted, 0.95);
    return `${what}: p50 ${quantile(sorted, 0.5).toFixed(1)} ms, p95 ${p95.toFixed(1)} ms (goal p95 ≤ 16 ms) ${p95 <= 16 ? 'ok' : 'OVER'}`;
  };
  const load = (await import('node:os')).loadavg()[0];
  console.log(`console face, ${count} games, ${tiles} tiles drawn; machine load ${load.toFixed(1)}`);
  console.log(`first paint (hero and first tiles): ${firstPaint.toFixed(0)} ms`);
  console.log(line(`focus move, ${moves} moves, nav event → hero and carousel updated`, times.updated));
  console.log(line(`focus move, ${moves} moves, nav event → next frame painted`, times.framed));
  console.log(`layouts per move: ${((layoutsAfter - layoutsBefore) / moves).toFixed(2)}`);
} finally {
  await browser.close();
  await standIn.close();
  rmSync(profile, { recursive: true, force: true });
}
