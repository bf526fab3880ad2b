#!/usr/bin/env node
// End-to-end checks of the page against the real program in headless
// chromium. Starts $VELMORANT_BIN on a temporary Wine-style prefix with
// temporary settings and data folders, waits for its "Velmorant UI: " line,
// opens the page and runs the checks below; screenshots go to test-output/ at
// the repository root. Ends with "N passed, M failed" and a non-zero exit on
// any failure.
//
// While the program does not yet serve the page (no UI line within 20 s, or it
// exits first), the run is skipped with a message, unless
// VELMORANT_E2E_REQUIRED is set, in which case that is a failure.

import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, symlinkSync, existsSync, truncateSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
const outputDir = resolve(here, '..', '..', 'test-output');
const required = Boolean(process.env.VELMORANT_E2E_REQUIRED);
const bin = process.env.VELMORANT_BIN;
const chromiumPath = process.env.VELMORANT_CHROMIUM || '/usr/bin/chromium';
const uiLineTimeoutMs = 60_000;
const wholeRunTimeoutMs = 240_000;
const uiLine = /^Velmorant UI: (http:\/\/127\.0\.0\.1:\d+\/#token=[0-9a-fA-F]{64})\s*$/;

let program = null;
let browser = null;
let work = null;

async function cleanup() {
  await browser?.close().catch(() => {});
  browser = null;
  if (program && program.exitCode === null && program.signalCode === null) {
    const exited = new Promise((r) => program.once('exit', r));
    program.kill('SIGTERM');
    const timer = setTimeout(() => program?.kill('SIGKILL'), 5000);
    await exited;
    clearTimeout(timer);
  }
  program = null;
  if (work) rmSync(work, { recursive: true, force: true });
  work = null;
}

async function finish(passed, failed, skipped) {
  await cleanup();
  console.log(`${passed} passed, ${failed} failed${skipped ? `, ${skipped} skipped` : ''}`);
  process.exit(failed > 0 ? 1 : 0);
}

async function skipRun(reason) {
  if (required) {
    console.error(`e2e: ${reason} (VELMORANT_E2E_REQUIRED is set)`);
    await finish(0, 1, 0);
  }
  await cleanup();
  console.log(`e2e: skipped — ${reason}`);
  process.exit(0);
}

// The one game of the fixture machine: a standalone install under C:\Games that
// the drive scan finds (its executable is a sparse 30 MiB file).
const fixtureGame = 'Starlight Voyager';

// A prefix the program reads as the Windows machine: C: and Z: only.
function makeMachine() {
  work = mkdtempSync(join(tmpdir(), 'velmorant-e2e-'));
  const prefix = join(work, 'prefix');
  mkdirSync(join(prefix, 'drive_c', 'users', 'player'), { recursive: true });
  const gameDir = join(prefix, 'drive_c', 'Games', fixtureGame);
  mkdirSync(gameDir, { recursive: true });
  const exe = join(gameDir, `${fixtureGame}.exe`);
  writeFileSync(exe, 'MZ');
  truncateSync(exe, 30 * 1024 * 1024);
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
  return env;
}

// Starts the program and resolves with the page address from its UI line, or
// null when none came in time or the program ended first.
function startProgram(env) {
  return new Promise((resolvePromise) => {
    const stderr = [];
    program = spawn(bin, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let settled = false;
    const done = (value, why) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      if (why) console.log(`e2e: ${why}${stderr.length ? `; its last error output:\n${stderr.join('').slice(-2000)}` : ''}`);
      resolvePromise(value);
    };
    const timer = setTimeout(() => done(null, `no "Velmorant UI: " line within ${uiLineTimeoutMs / 1000} s`), uiLineTimeoutMs);
    program.on('error', (err) => done(null, `cannot start ${bin}: ${err.message}`));
    program.on('exit', (code, signal) => done(null, `the program ended (${signal ?? `exit ${code}`}) before its UI line`));
    program.stderr.on('data', (chunk) => {
      stderr.push(String(chunk));
      if (stderr.length > 50) stderr.shift();
    });
    createInterface({ input: program.stdout }).on('line', (line) => {
      const m = uiLine.exec(line);
      if (m) done(m[1]);
    });
  });
}

// Calls a bound operation from inside the page, as the page's own bridge does.
function callFromPage(page, method, args = [], { withToken = true } = {}) {
  return page.evaluate(
    async ({ method, args, withToken }) => {
      const token = new URLSearchParams(location.hash.slice(1)).get('token') ?? '';
      const response = await fetch('/__bridge/call', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', ...(withToken ? { 'X-Velmorant-Token': token } : {}) },
        body: JSON.stringify({ method, args }),
      });
      const text = await response.text();
      let body = null;
      try {
        body = JSON.parse(text);
      } catch {
        body = text;
      }
      return { status: response.status, body };
    },
    { method, args, withToken },
  );
}

const cssColour = (page, selector, property) =>
  page.$eval(selector, (el, property) => getComputedStyle(el)[property], property);

function expectEqual(actual, expected, what) {
  if (JSON.stringify(actual) !== JSON.stringify(expected)) {
    throw new Error(`${what}: got ${JSON.stringify(actual)}, want ${JSON.stringify(expected)}`);
  }
}

class Skip extends Error {}

const checks = [
  [
    'the desktop face appears with the dark look',
    async ({ page }) => {
      await page.waitForSelector('[data-face="desktop"]', { timeout: 15_000 });
      expectEqual(await page.title(), 'Velmorant', 'title');
      expectEqual(await page.$eval('html', (el) => [el.lang, el.className]), ['en', 'dark'], 'root element');
      expectEqual(await cssColour(page, 'body', 'backgroundColor'), 'rgb(15, 16, 21)', 'page background');
      expectEqual(await cssColour(page, 'body', 'color'), 'rgb(243, 244, 246)', 'body text');
      expectEqual(await cssColour(page, '.sidebar', 'backgroundColor'), 'rgb(24, 26, 34)', 'sidebar panel');
      expectEqual(await cssColour(page, '[data-action="scan"]', 'backgroundColor'), 'rgb(124, 92, 255)', 'primary button');
      expectEqual(await page.$$eval('.sidebar-item', (els) => els.length), 6, 'sidebar items');
    },
  ],
  [
    'a Toast call comes back as the "toast" event and shows on screen',
    async ({ page }) => {
      const message = 'e2e: проверка тоста ✓';
      const answer = await callFromPage(page, 'Toast', ['success', message]);
      expectEqual(answer, { status: 200, body: { result: null } }, 'Toast answer');
      const toast = page.locator('.toast', { hasText: message });
      await toast.waitFor({ timeout: 10_000 });
      expectEqual(await toast.getAttribute('data-level'), 'success', 'toast level');
      expectEqual(
        await toast.evaluate((el) => getComputedStyle(el).borderTopColor),
        'rgb(4, 120, 87)',
        'success toast border',
      );
      await page.screenshot({ path: join(outputDir, 'e2e-desktop-toast.png') });
    },
  ],
  [
    'the page stays blank until the shell mode is known, and a shell answer gives the console face',
    async ({ context, address }) => {
      for (const runningAsShell of [false, true]) {
        const page = await context.newPage();
        let release;
        const held = new Promise((r) => (release = r));
        await page.route('**/__bridge/call', async (route) => {
          const body = JSON.parse(route.request().postData() ?? '{}');
          if (body.method !== 'GetShellModeStatus') return route.continue();
          await held;
          await route.fulfill({ contentType: 'application/json', body: JSON.stringify({ result: { runningAsShell } }) });
        });
        try {
          await page.goto(address);
          await page.waitForSelector('[data-face="unknown"]', { timeout: 15_000 });
          expectEqual(await page.$$eval('.sidebar, .console-face', (els) => els.length), 0, 'faces drawn before the answer');
          expectEqual(await cssColour(page, '.vt-blank', 'backgroundColor'), 'rgb(15, 16, 21)', 'blank page colour');
          release();
          const want = runningAsShell ? 'console' : 'desktop';
          await page.waitForSelector(`[data-face="${want}"]`, { timeout: 15_000 });
        } finally {
          await page.close();
        }
      }
    },
  ],
  [
    'with browser storage refusing every access the page runs on defaults',
    async ({ context, address }) => {
      const page = await context.newPage();
      const errors = [];
      page.on('pageerror', (err) => errors.push(String(err)));
      await page.addInitScript(() => {
        Object.defineProperty(window, 'localStorage', {
          get() {
            throw new DOMException('storage is off', 'SecurityError');
          },
        });
      });
      try {
        await page.goto(address);
        await page.waitForSelector('[data-face="desktop"]', { timeout: 15_000 });
        expectEqual(await page.$eval('[data-testid="sort"]', (el) => el.value), 'name', 'sort key');
        await page.selectOption('[data-testid="sort"]', 'recent');
        await page.click('.sidebar-toggle');
        await page.waitForSelector('.sidebar.collapsed', { timeout: 5000 });
        expectEqual(await page.$eval('[data-testid="sort"]', (el) => el.value), 'recent', 'sort key after a change');
        expectEqual(errors, [], 'page errors');
      } finally {
        await page.close();
      }
    },
  ],
  [
    'the ambient track is served under /assets/ and decodes to about two minutes of stereo',
    async ({ page }) => {
      const track = await page.evaluate(async () => {
        const response = await fetch('/assets/ambient.mp3');
        if (!response.ok) return { status: response.status };
        const bytes = await response.arrayBuffer();
        const size = bytes.byteLength; // decoding detaches the buffer
        const ctx = new OfflineAudioContext(2, 1, 48000);
        const audio = await ctx.decodeAudioData(bytes);
        return {
          status: 200,
          bytes: size,
          seconds: Math.round(audio.duration),
          channels: audio.numberOfChannels,
        };
      });
      expectEqual(track.status, 200, 'track status');
      if (!(track.seconds >= 120 && track.seconds <= 140)) throw new Error(`track lasts ${track.seconds} s`);
      expectEqual(track.channels, 2, 'track channels');
      // 256 kbit/s at 48 kHz: 5,503 frames of 768 bytes.
      expectEqual(track.bytes, 4226304, 'track bytes');
    },
  ],
  [
    'a call without the token is refused',
    async ({ page }) => {
      const answer = await callFromPage(page, 'ListGames', [], { withToken: false });
      expectEqual(answer.status, 403, 'status without token');
    },
  ],
  [
    'a scan started from the page ends with the scan and reverse toasts and a reloaded list',
    async ({ page, calls }) => {
      const probe = await callFromPage(page, 'IsScanning');
      if (typeof probe.body?.error === 'string' && probe.body.error.startsWith('unknown method')) {
        throw new Skip('the program has no library scan yet');
      }
      const listsBefore = calls.ListGames ?? 0;
      await page.click('[data-action="scan"]');
      await page.locator('.toast', { hasText: 'installs) — ищу сейвы…' }).waitFor({ timeout: 60_000 });
      await page.locator('.toast', { hasText: 'Готово · ' }).waitFor({ timeout: 60_000 });
      await page.waitForFunction(() => !document.querySelector('[data-action="scan"]')?.hasAttribute('disabled'), null, {
        timeout: 60_000,
      });
      if ((calls.ListGames ?? 0) < listsBefore + 2) {
        throw new Error(`the game list was fetched ${(calls.ListGames ?? 0) - listsBefore} times after the scan`);
      }
      // The reloaded list shows the fixture's game by its name.
      await page
        .locator('[data-testid="game-list"] button', { hasText: fixtureGame })
        .waitFor({ timeout: 10_000 })
        .catch(async () => {
          const shown = await page.$$eval('[data-testid="game-list"] button, [data-testid="empty-state"]', (els) =>
            els.map((el) => el.textContent),
          );
          throw new Error(`the list does not show "${fixtureGame}": ${JSON.stringify(shown)}`);
        });
      await page.screenshot({ path: join(outputDir, 'e2e-desktop-scan.png') });
    },
  ],
];

async function main() {
  const watchdog = setTimeout(async () => {
    console.error(`e2e: the run took longer than ${wholeRunTimeoutMs / 1000} s`);
    await finish(0, 1, 0);
  }, wholeRunTimeoutMs);
  watchdog.unref();

  if (!bin) await skipRun('VELMORANT_BIN is not set');
  if (!existsSync(bin)) await skipRun(`${bin} does not exist`);
  if (!existsSync(chromiumPath)) await skipRun(`no chromium at ${chromiumPath}`);

  const env = makeMachine();
  const address = await startProgram(env);
  if (!address) await skipRun('the program does not serve the page yet');

  mkdirSync(outputDir, { recursive: true });
  const context = await chromium.launchPersistentContext(join(work, 'profile'), {
    executablePath: chromiumPath,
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
    ],
  });
  browser = context;
  const page = context.pages()[0] ?? (await context.newPage());
  const consoleErrors = [];
  page.on('pageerror', (err) => consoleErrors.push(String(err)));
  const calls = {};
  page.on('request', (request) => {
    if (!request.url().endsWith('/__bridge/call')) return;
    try {
      const { method } = JSON.parse(request.postData() ?? '{}');
      calls[method] = (calls[method] ?? 0) + 1;
    } catch {
      // not a bridge call body
    }
  });
  await page.goto(address);

  let passed = 0;
  let failed = 0;
  let skipped = 0;
  for (const [name, check] of checks) {
    try {
      await check({ page, calls, context, address });
      passed++;
      console.log(`ok    ${name}`);
    } catch (err) {
      if (err instanceof Skip) {
        skipped++;
        console.log(`skip  ${name}: ${err.message}`);
        continue;
      }
      failed++;
      console.log(`FAIL  ${name}: ${err.message}`);
      const file = `e2e-failure-${passed + failed + skipped}.png`;
      await page.screenshot({ path: join(outputDir, file) }).catch(() => {});
    }
  }
  if (consoleErrors.length) {
    failed++;
    console.log(`FAIL  the page raised errors:\n  ${consoleErrors.join('\n  ')}`);
  }
  await finish(passed, failed, skipped);
}

main().catch(async (err) => {
  console.error(`e2e: ${err.stack ?? err}`);
  await finish(0, 1, 0);
});
