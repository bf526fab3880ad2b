#!/usr/bin/env node
// Page benchmark: the real program with a generated library of 2,000 games
// (200 with covers), in headless chromium. Prints the time from page load to
// the first tiles painted, the time from a search keystroke to the repaint,
// and the page's JS heap, each beside its goal. Run with VELMORANT_BIN set
// (scripts/bench does); without it, or without chromium, it says so and ends.
// With VELMORANT_BENCH_TRACE set to a file name it also writes a Chromium
// performance trace of the load (open it in the browser's performance panel).

import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { bareMachine, launchBrowser, prepareLibrary, startProgram, stopProgram } from './program.mjs';

const bin = process.env.VELMORANT_BIN;
const chromiumPath = process.env.VELMORANT_CHROMIUM || '/usr/bin/chromium';
const games = 2000;
const withCovers = 200;
// Records, in the page, when the first tiles are painted (the first frame
// after they are in the document), in milliseconds since navigation start.
function watchFirstTiles() {
  new MutationObserver((_, observer) => {
    if (!window.__faceMs && document.querySelector('[data-face="desktop"]')) window.__faceMs = performance.now();
    if (!document.querySelector('.tile')) return;
    observer.disconnect();
    requestAnimationFrame(() => {
      window.__firstTilesMs = performance.now();
      console.debug(firstTilesMessage);
    });
  }).observe(document, { subtree: true, childList: true });
}
// What the page logs once the first tiles are painted. The bench waits for
// this message instead of polling the page, which would put the test's own
// scripts on the page's main thread while it loads.
const firstTilesMessage = 'velmorant-bench: first tiles painted';

// Types `text` into the search field one letter at a time and returns each
// keystroke's time to the repaint that shows the new grid (the frame after
// the change, then a task queued behind its paint).
function typeAndTime(text) {
  const field = document.querySelector('.dashboard-header input.search');
  field.focus();
  const painted = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  return (async () => {
    const times = [];
    for (let i = 1; i <= text.length; i++) {
      await painted();
      const start = performance.now();
      field.value = text.slice(0, i);
      field.dispatchEvent(new Event('input', { bubbles: true }));
      await painted();
      times.push(performance.now() - start);
    }
    return times;
  })();
}

// When the game list's answer arrived (the largest bridge answer of the
// page's start), in milliseconds since navigation start.
function listArrivedMs() {
  const calls = performance.getEntriesByType('resource').filter((e) => e.name.endsWith('/__bridge/call'));
  calls.sort((a, b) => b.encodedBodySize - a.encodedBodySize);
  return calls[0]?.responseEnd ?? 0;
}

// Records a Chromium trace of the page's main thread, network and paint until
// `stop(file)` writes it as JSON.
async function startTrace(context, page) {
  const cdp = await context.newCDPSession(page);
  const events = [];
  cdp.on('Tracing.dataCollected', ({ value }) => events.push(...value));
  const complete = new Promise((r) => cdp.once('Tracing.tracingComplete', r));
  const categories = [
    'devtools.timeline',
    'disabled-by-default-devtools.timeline',
    'disabled-by-default-devtools.timeline.frame',
    'v8.execute',
    'blink.user_timing',
    'loading',
    'netlog',
    'disabled-by-default-v8.cpu_profiler',
  ];
  await cdp.send('Tracing.start', { traceConfig: { includedCategories: categories }, transferMode: 'ReportEvents' });
  return {
    async stop(file) {
      await cdp.send('Tracing.end');
      await complete;
      writeFileSync(file, JSON.stringify({ traceEvents: events }));
    },
  };
}

async function main() {
  if (!bin || !existsSync(bin)) return console.log('page bench: skipped (VELMORANT_BIN is not set or missing)');
  if (!existsSync(chromiumPath)) return console.log(`page bench: skipped (no chromium at ${chromiumPath})`);
  const work = mkdtempSync(join(tmpdir(), 'velmorant-bench-'));
  let child = null;
  let context = null;
  try {
    const { env } = bareMachine(work);
    await prepareLibrary(bin, work, env, { games, withCovers });

    const started = await startProgram(bin, env);
    child = started.child;
    if (!started.address) throw new Error('the program does not serve the page');
    context = await launchBrowser(chromiumPath, join(work, 'profile'));
    const page = context.pages()[0] ?? (await context.newPage());
    await page.addInitScript(`const firstTilesMessage = ${JSON.stringify(firstTilesMessage)}; (${watchFirstTiles})();`);
    const painted = page.waitForEvent('console', { predicate: (m) => m.text() === firstTilesMessage, timeout: 60_000 });
    const trace = process.env.VELMORANT_BENCH_TRACE ? await startTrace(context, page) : null;
    await page.goto(started.address);
    await painted;
    if (trace) await trace.stop(process.env.VELMORANT_BENCH_TRACE);
    const firstTiles = await page.evaluate(() => window.__firstTilesMs);
    const listArrived = await page.evaluate(listArrivedMs);
    const faceShown = await page.evaluate(() => window.__faceMs ?? 0);
    // The keystrokes are timed once every tile is in the document.
    await page.waitForFunction((n) => document.querySelectorAll('.tile').length === n, games, { timeout: 60_000 });
    const count = await page.$eval('[data-testid="game-list"]', (el) => Number(el.dataset.count));
    if (count !== games) throw new Error(`the grid shows ${count} games, want ${games}`);
    const listMs = await page.evaluate(async () => {
      const token = new URLSearchParams(location.hash.slice(1)).get('token') ?? '';
      const start = performance.now();
      const response = await fetch('/__bridge/call', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Velmorant-Token': token },
        body: JSON.stringify({ method: 'ListGames', args: [] }),
      });
      await response.json();
      return performance.now() - start;
    });
    const keystrokes = await page.evaluate(typeAndTime, 'Bench Game 01');
    const cdp = await context.newCDPSession(page);
    await cdp.send('HeapProfiler.collectGarbage');
    const { usedSize } = await cdp.send('Runtime.getHeapUsage');
    const sorted = [...keystrokes].sort((a, b) => a - b);
    const rows = [
      ['first tiles painted after load', `${firstTiles.toFixed(0)} ms`, '≤ 300 ms'],
      ['  the game list arrived after', `${listArrived.toFixed(0)} ms`, ''],
      ['  the desktop face was drawn after', `${faceShown.toFixed(0)} ms`, ''],
      ['  first tiles after the list arrived', `${(firstTiles - listArrived).toFixed(0)} ms`, ''],
      ['one more ListGames call', `${listMs.toFixed(0)} ms`, ''],
      ['search keystroke to repaint (median)', `${sorted[Math.floor(sorted.length / 2)].toFixed(1)} ms`, '≤ 50 ms'],
      ['search keystroke to repaint (slowest)', `${sorted.at(-1).toFixed(1)} ms`, '≤ 50 ms'],
      ['JS heap after the search', `${(usedSize / 1048576).toFixed(1)} MB`, '≤ 100 MB'],
    ];
    console.log(`page bench: ${games} games, ${withCovers} with covers, chromium headless`);
    for (const [what, value, goal] of rows)
      console.log(`  ${what.padEnd(40)} ${value.padStart(10)}${goal ? `   goal ${goal}` : ''}`);
  } finally {
    await context?.close().catch(() => {});
    await stopProgram(child);
    rmSync(work, { recursive: true, force: true });
  }
}

main().catch((err) => {
  console.error(`page bench: ${err.stack ?? err}`);
  process.exit(1);
});
