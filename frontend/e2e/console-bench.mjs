#!/usr/bin/env node
// Benchmark of the console face with 2,000 games in headless chromium,
// against the program itself: the release program when VELMORANT_BIN names
// it (scripts/bench does), else the test build on its fake machine
// ($VELMORANT_E2E_BIN, else build/dev/app/e2e/velmorant-e2e), both as the
// session's shell (VT_SHELL_MODE=1). Prints, each beside its goal: the first
// paint (navigation start → hero title and first tiles painted), the
// focus-move latency over 200 moves (a pad "right" delivered on the page's
// event stream → hero and carousel updated, that is the frame that shows
// them painted; p50 and p95, goal p95 within one 16 ms frame) and the page's
// layouts per move (the row moves by transform only). Run after
// `npm run build` and the program's build.

import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { bareMachine, launchBrowser, prepareLibrary, startProgram, stopProgram } from './program.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
const chromiumPath = process.env.VELMORANT_CHROMIUM || '/usr/bin/chromium';
const releaseBin = process.env.VELMORANT_BIN;
const testBin = process.env.VELMORANT_E2E_BIN || join(root, 'build', 'dev', 'app', 'e2e', 'velmorant-e2e');
const count = 2000;
const withCovers = 200;
const moves = 200;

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

// Hands the page a pad event the way the program's event stream does.
function deliver([name, payload]) {
  window.__stream.onmessage(new MessageEvent('message', { data: JSON.stringify({ name, payload }) }));
}

// Delivers `n` pad "right" events one after another. For each: the time
// from delivery until the page's script has changed the hero (its own work,
// before style and layout), and until the frame that shows the hero and the
// carousel updated is painted (which also counts waiting for that frame and
// the raster, and so depends on the machine's load). Nothing here reads the
// layout, so every layout counted is one that the page's own frames need.
function timeMoves(n) {
  const painted = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  const microtasks = async () => {
    for (let i = 0; i < 10; i++) await new Promise((r) => queueMicrotask(r));
  };
  const title = () => document.querySelector('[data-testid="hero-title"]').textContent;
  const right = JSON.stringify({ name: 'controller:nav', payload: { dir: 'right' } });
  return (async () => {
    const scripted = [];
    const framed = [];
    for (let i = 0; i < n; i++) {
      await painted();
      const before = title();
      const start = performance.now();
      window.__stream.onmessage(new MessageEvent('message', { data: right }));
      await microtasks();
      if (title() === before) throw new Error(`move ${i} did not change the hero`);
      scripted.push(performance.now() - start);
      await painted();
      framed.push(performance.now() - start);
    }
    return { scripted, framed };
  })();
}

const quantile = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];

// Closes the picker that the shell opens at its start (the monitor pick
// when there are two monitors) with the pad, so that the pad goes to the
// carousel: "a" keeps the monitor the selection starts on. A picker is
// answered once the page has drawn it and run the tasks of that frame (its
// pad handlers are then set).
async function closeStartPickers(page) {
  const frame = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));
  const picker = await page
    .waitForSelector('[data-testid="monitor-picker"]', { timeout: 15_000 })
    .then(() => true)
    .catch(() => false);
  if (!picker) return;
  await frame();
  await page.evaluate(deliver, ['controller:button', { button: 'a' }]);
  await page.waitForFunction(() => !document.querySelector('[data-testid="monitor-picker"]'));
}

async function main() {
  const release = Boolean(releaseBin);
  const bin = release ? releaseBin : testBin;
  if (!existsSync(bin)) return console.log(`console bench: skipped (no program at ${bin})`);
  if (!existsSync(chromiumPath)) return console.log(`console bench: skipped (no chromium at ${chromiumPath})`);
  const work = mkdtempSync(join(tmpdir(), 'vt-console-bench-'));
  let child = null;
  let browser = null;
  try {
    const { env } = bareMachine(work);
    env.VT_SHELL_MODE = '1';
    const args = [];
    if (!release) {
      mkdirSync(join(work, 'machine'));
      args.push(`--fake-machine=${join(work, 'machine')}`);
    }
    await prepareLibrary(bin, work, env, { games: count, withCovers, onDisk: true, args });
    const started = await startProgram(bin, env, args);
    child = started.child;
    if (!started.address) throw new Error(`${bin} does not serve the page`);

    browser = await launchBrowser(chromiumPath, join(work, 'profile'));
    const page = await browser.newPage();
    await page.setViewportSize({ width: 1920, height: 1080 });
    await page.addInitScript(instrument);
    await page.goto(started.address);
    await page
      .waitForFunction(() => window.__firstPaintMs && window.__stream?.readyState === 1, null, { timeout: 60_000 })
      .catch(async (err) => {
        const state = await page.evaluate(() => ({
          face: document.querySelector('[data-face]')?.getAttribute('data-face'),
          hero: Boolean(document.querySelector('[data-testid="hero-title"]')),
          tiles: document.querySelectorAll('.console-tile').length,
          stream: window.__stream?.readyState,
          text: document.body.innerText.slice(0, 300),
        }));
        throw new Error(`the console face did not come up: ${JSON.stringify(state)}\n${err.message}`);
      });
    const firstPaint = await page.evaluate(() => window.__firstPaintMs);
    await closeStartPickers(page);

    if (process.env.VT_BENCH_CSS) await page.addStyleTag({ content: process.env.VT_BENCH_CSS });
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Performance.enable');
    const metric = async (name) =>
      (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === name)?.value ?? 0;
    const names = ['LayoutCount', 'ScriptDuration', 'LayoutDuration', 'RecalcStyleDuration', 'TaskDuration'];
    const before = Object.fromEntries(await Promise.all(names.map(async (n) => [n, await metric(n)])));
    const times = await page.evaluate(timeMoves, moves);
    const after = Object.fromEntries(await Promise.all(names.map(async (n) => [n, await metric(n)])));
    if (process.env.VT_BENCH_DETAIL)
      for (const n of names.slice(1))
        console.log(`${n} per move: ${(((after[n] - before[n]) / moves) * 1000).toFixed(2)} ms`);
    const tiles = await page.evaluate(() => document.querySelectorAll('.console-tile').length);

    const line = (what, list, goal) => {
      const sorted = [...list].sort((a, b) => a - b);
      const p95 = quantile(sorted, 0.95);
      const verdict = goal ? ` (goal p95 ≤ 16 ms) ${p95 <= 16 ? 'ok' : 'OVER'}` : '';
      return `${what}: p50 ${quantile(sorted, 0.5).toFixed(1)} ms, p95 ${p95.toFixed(1)} ms${verdict}`;
    };
    const against = release ? `the program ${bin}` : 'the test build on its fake machine';
    console.log(
      `console face, ${count} games, ${tiles} tiles drawn, against ${against}; machine load ${loadavg()[0].toFixed(1)}`,
    );
    console.log(`first paint (hero and first tiles): ${firstPaint.toFixed(0)} ms`);
    console.log(line(`focus move, ${moves} moves, nav event → hero and carousel updated`, times.framed, true));
    console.log(line(`  of which the page's script (the hero changed, before style and layout)`, times.scripted));
    console.log(`layouts per move: ${((after.LayoutCount - before.LayoutCount) / moves).toFixed(2)}`);
  } finally {
    await browser?.close().catch(() => {});
    await stopProgram(child);
    rmSync(work, { recursive: true, force: true });
  }
}

main().catch((err) => {
  console.error(`console bench: ${err.stack ?? err}`);
  process.exit(1);
});
