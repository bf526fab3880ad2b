#!/usr/bin/env node
// End-to-end checks of the page against the real program in headless
// chromium. Starts $VELMORANT_BIN on a temporary Wine-style prefix with
// temporary settings and data folders, waits for its "Velmorant UI: " line,
// opens the page and runs the checks below; then does the same with the test
// build ($VELMORANT_E2E_BIN, whose store services are loopback fakes and whose
// portable-device layer holds a scripted console) for the store and Switch
// checks. Screenshots go to test-output/ at the repository root. Ends with
// "N passed, M failed" and a non-zero exit on any failure.
//
// While the program does not yet serve the page (no UI line within 20 s, or it
// exits first), the run is skipped with a message, unless
// VELMORANT_E2E_REQUIRED is set, in which case that is a failure.

import { execFileSync } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import {
  existsSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  rmSync,
  statSync,
  truncateSync,
  writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { coveredTexts, layoutFaults } from './layout.mjs';
import { bareMachine, launchBrowser, startProgram, stopProgram, testBuildPath } from './program.mjs';
import { consoleSettingsChecks } from './console-settings.mjs';
import { consolePlaceChecks, desktopPlaceChecks } from './place.mjs';
import { consoleWalkChecks, desktopWalkChecks } from './user-walk.mjs';
import { streamingChecks } from './streaming.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const outputDir = resolve(here, '..', '..', 'test-output');
const required = Boolean(process.env.VELMORANT_E2E_REQUIRED);
// While developing: only the checks whose names match this expression run.
const only = process.env.VELMORANT_E2E_ONLY ? new RegExp(process.env.VELMORANT_E2E_ONLY) : null;
const bin = process.env.VELMORANT_BIN;
const testBin = testBuildPath(bin);
const chromiumPath = process.env.VELMORANT_CHROMIUM || '/usr/bin/chromium';
// A guard against a hang only, far above the run's own time: no check
// depends on how fast this machine is.
const wholeRunTimeoutMs = 3 * 3600_000;

let program = null;
let browser = null;
let work = null;
let driveC = null; // the fixture prefix's C: folder on this machine

async function cleanup() {
  await browser?.close().catch(() => {});
  browser = null;
  await stopProgram(program);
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

// The fixture machine's games. The drive scan finds the standalone ones under
// C:\Games (executables as sparse 30 MiB files); the registry names a Steam
// library and a GOG game. "Helper Quest" is a native script behind an .exe
// name, so it really runs without Wine and the run-state banner shows it;
// Starlight Voyager's file is neither a Windows program nor executable, so its
// launch fails at once on every machine, whether Wine is installed or not.
const fixtureGame = 'Starlight Voyager';
const helperGame = 'Helper Quest';
const steamGame = 'Copper Tides';
const gogGame = 'Lantern Reach';
const hiddenGame = 'Quiet Archive';
// A standalone game whose folder the removal checks fill with incompressible
// data, so that archiving it takes long enough to be stopped midway.
const bulkyGame = 'Tidal Forge';
// A standalone game whose name is one long word, wider than a store card at
// seven columns: the layout check sees how it wraps.
const longWordGame = 'Звездопроходцы';
// A save folder of the helper game, attached by hand in the checks.
const saveFolderRel = ['users', 'player', 'Saved Games', 'Helper Quest'];

// The scripted console of the test build: a Saves storage after an SD card,
// both groups of DBI's layout, a title that matches a PC game with a save
// folder (by the title key: the trademark sign does not count), one that
// matches a PC game without one, one that matches nothing, profiles beside
// shared save data (BCAT, an SD cache), an empty profile, a file beside the
// profiles and the save of a title no longer installed.
const consoleSerial = 'XKW10020031337';
const consoleName = 'Nintendo Switch';
const switchHelper = `${helperGame}™`;
const switchSteam = steamGame;
const switchOnly = 'Mosslight';
const switchGone = 'Old Lantern';
const consoleSaves = {
  [`${switchHelper}/Ann/slot1.sav`]: 'level=9 (console)\n',
  [`${switchHelper}/Ann/progress/world.dat`]: 'world of Ann\n',
  [`${switchHelper}/Bo/slot1.sav`]: 'level=1 (console)\n',
  [`${switchHelper}/BCAT/news.bin`]: 'news\n',
  [`${switchSteam}/Ann/tide.sav`]: 'tide=high\n',
  [`${switchSteam}/sd_cache_0000/cache.bin`]: 'cache\n',
};
const consoleScriptPath = () => join(work, 'console.json');
function consoleScript() {
  const installed = 'Saves/Installed games';
  const objects = [
    { path: 'SD Card/Nintendo/Album/2026121520-shot.jpg', content: 'not a save' },
    ...Object.entries(consoleSaves).map(([rel, content]) => ({ path: `${installed}/${rel}`, content })),
    { path: `${installed}/${switchOnly}/Ann` },
    { path: `${installed}/${switchOnly}/notes.txt`, content: 'beside the profiles' },
    { path: `Saves/Uninstalled games/${switchGone}/Ann/save.dat`, content: 'lantern\n' },
  ];
  return { serial: consoleSerial, name: consoleName, objects };
}

const regEscape = (text) => text.replace(/\\/g, '\\\\').replace(/"/g, '\\"');

function systemReg(extraKeys = []) {
  const keys = [
    ...extraKeys,
    ['Software\\Valve\\Steam', { InstallPath: 'C:\\Steam' }],
    [
      'Software\\GOG.com\\Games\\1207000001',
      { gameID: '1207000001', gameName: gogGame, path: `C:\\GOG Games\\${gogGame}`, exe: 'lantern.exe' },
    ],
  ];
  let text = 'WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n#arch=win64\n';
  for (const [key, values] of keys) {
    text += `\n[${regEscape(key)}] 1700000000\n#time=1d9f0c0c0c0c0c0\n`;
    for (const [name, value] of Object.entries(values)) text += `"${name}"="${regEscape(value)}"\n`;
  }
  return text;
}

function sparseExe(path, head, mode = 0o644) {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, head, { mode });
  truncateSync(path, 30 * 1024 * 1024);
}

// The fixture machine: the bare machine with the games above.
function makeMachine(extraKeys = []) {
  work = mkdtempSync(join(tmpdir(), 'velmorant-e2e-'));
  const { prefix, env } = bareMachine(work);
  const c = join(prefix, 'drive_c');
  driveC = c;
  backupRootWin = `Z:${join(work, 'data', 'velmorant', 'backups').replaceAll('/', '\\')}`;
  for (const name of [hiddenGame, bulkyGame, longWordGame]) sparseExe(join(c, 'Games', name, `${name}.exe`), 'MZ');
  sparseExe(join(c, 'Games', fixtureGame, `${fixtureGame}.exe`), 'not a program');
  sparseExe(join(c, 'Games', helperGame, `${helperGame}.exe`), '#!/bin/sh\nexec sleep 120\n', 0o755);
  writeFileSync(join(c, 'Games', helperGame, 'README.txt'), 'helper');
  mkdirSync(join(c, 'Steam', 'steamapps'), { recursive: true });
  writeFileSync(join(c, 'Steam', 'steam.exe'), 'MZ');
  writeFileSync(
    join(c, 'Steam', 'steamapps', 'libraryfolders.vdf'),
    '"libraryfolders"\n{\n\t"0"\n\t{\n\t\t"path"\t\t"C:\\\\Steam"\n\t\t"label"\t\t""\n\t\t"apps"\n\t\t{\n\t\t}\n\t}\n}\n',
  );
  writeFileSync(
    join(c, 'Steam', 'steamapps', 'appmanifest_910001.acf'),
    `"AppState"\n{\n\t"appid"\t\t"910001"\n\t"Universe"\t\t"1"\n\t"name"\t\t"${steamGame}"\n\t"installdir"\t\t"${steamGame}"\n}\n`,
  );
  sparseExe(join(c, 'Steam', 'steamapps', 'common', steamGame, 'copper.exe'), 'MZ');
  sparseExe(join(c, 'GOG Games', gogGame, 'lantern.exe'), 'MZ');
  const saves = join(c, ...saveFolderRel);
  mkdirSync(saves, { recursive: true });
  writeFileSync(join(saves, 'slot1.sav'), 'level=3\n');
  writeFileSync(join(saves, 'slot2.sav'), 'level=7\n');
  writeFileSync(join(prefix, 'system.reg'), systemReg(extraKeys));
  writeFileSync(consoleScriptPath(), JSON.stringify(consoleScript()));
  return env;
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

// Like expectEqual, for what the page shows after its next render: reads
// again until it matches or `timeoutMs` has passed.
async function expectShown(read, expected, what, timeoutMs = 5000) {
  const until = Date.now() + timeoutMs;
  for (;;) {
    const actual = await read();
    if (JSON.stringify(actual) === JSON.stringify(expected) || Date.now() > until)
      return expectEqual(actual, expected, what);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// Lets a check deliver an event to the page as if the program had sent it
// (the controller events come from a pad engine the fixture machine lacks):
// every event stream the page opens is kept so `emitToPage` can feed it.
function keepEventStreams() {
  const Real = window.EventSource;
  window.__vtStreams = [];
  window.EventSource = class extends Real {
    constructor(...args) {
      super(...args);
      window.__vtStreams.push(this);
    }
  };
}

const emitToPage = (page, name, payload) =>
  page.evaluate(
    ({ name, payload }) => {
      for (const s of window.__vtStreams ?? []) s.onmessage?.({ data: JSON.stringify({ name, payload }) });
    },
    { name, payload },
  );

// The shown tiles' names in grid order.
const tileNames = (page) => page.$$eval('.tile:not([hidden]) .tile-name', (els) => els.map((el) => el.textContent));
const gridColumnCount = (page) =>
  page.$eval('.library-grid', (el) => getComputedStyle(el).gridTemplateColumns.trim().split(/\s+/).length);
const focusedTile = (page) =>
  page.evaluate(() => document.activeElement?.closest?.('.tile')?.querySelector('.tile-name')?.textContent ?? null);

// Waits for the keyboard focus to rest on the tile named `name` (the grid
// moves it after its next render).
async function expectFocusedTile(page, name, what) {
  const reached = await page
    .waitForFunction(
      (want) => document.activeElement?.closest?.('.tile')?.querySelector('.tile-name')?.textContent === want,
      name,
      { timeout: 3000 },
    )
    .then(
      () => true,
      () => false,
    );
  if (!reached)
    throw new Error(`${what}: focus on ${JSON.stringify(await focusedTile(page))}, want ${JSON.stringify(name)}`);
}

async function gameIdOf(page, name) {
  const { body } = await callFromPage(page, 'ListGames');
  const view = (body?.result ?? []).find((v) => v.game?.name === name);
  if (!view) throw new Error(`the program lists no game "${name}"`);
  return view.game.id;
}

async function openDrawerOf(page, name) {
  await page.locator('.tile', { hasText: name }).first().click();
  await page.locator('[data-testid="game-drawer"]', { hasText: name }).waitFor({ timeout: 10_000 });
}

async function closeDrawer(page) {
  await page.click('[data-action="close-drawer"]');
  await page.waitForSelector('[data-testid="game-drawer"]', { state: 'detached', timeout: 5000 });
}

const shot = (page, name) => page.screenshot({ path: join(outputDir, `e2e-${name}.png`) });

// The desktop pages in the sidebar's order, each with what shows once its
// content has arrived.
const desktopPages = [
  ['dashboard', '.tile, [data-testid="empty-state"]'],
  ['stores', '[data-testid="stores-page"] .store-card, [data-testid="stores-page"] .empty-state'],
  ['storage', '.storage-row, [data-testid="storage-page"] .empty-state'],
  ['switch', '[data-testid="switch-status"]'],
  ['backups', '[data-testid="backups-page"]'],
  ['settings', '[data-slot="page-settings"]'],
];
const layoutWidths = [700, 1024, 1280];
const nextFrames = (page) =>
  page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

// Takes every desktop page at each width, with a screenshot
// (e2e-layout-{tag}-{page}-{width}px.png), and fails with the faults that
// the layout check finds there.
async function checkLayouts(page, bridgeIdle, tag) {
  const faults = [];
  try {
    for (const width of layoutWidths) {
      await page.setViewportSize({ width, height: 800 });
      for (const [name, ready] of desktopPages) {
        await page.click(`.sidebar [data-page="${name}"]`);
        await page.waitForSelector(`.desktop[data-page="${name}"]`, { timeout: 5000 });
        await page.waitForSelector(ready, { timeout: 15_000 });
        await bridgeIdle();
        await nextFrames(page);
        await shot(page, `layout-${tag}-${name}-${width}px`);
        for (const fault of await layoutFaults(page, '.desktop')) faults.push(`${name} at ${width} px: ${fault}`);
      }
    }
  } finally {
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.click('.sidebar [data-page="dashboard"]');
  }
  writeFileSync(join(outputDir, `e2e-layout-${tag}-faults.txt`), faults.map((f) => `${f}\n`).join(''));
  if (faults.length > 0) {
    throw new Error(
      `${faults.length} layout faults (all in e2e-layout-${tag}-faults.txt):\n  ${faults.slice(0, 40).join('\n  ')}`,
    );
  }
}

// A page of known faults and their sound counterparts, each marked with its
// case, for the layout check to find.
const layoutFixture = `<!doctype html><html><body style="margin:0;font:14px sans-serif">
<div id="root" style="width:600px">
  <div data-case="overlap-row" style="display:flex;width:300px">
    <span data-case="overlapping" style="display:inline-block;width:200px">left</span>
    <span style="display:inline-block;width:200px;margin-left:-120px">right</span>
  </div>
  <div data-case="clipped" style="width:40px;overflow:hidden;white-space:nowrap">только что</div>
  <div data-case="broken-word" style="width:60px;overflow-wrap:anywhere">Звездопроходцы</div>
  <div style="width:60px">Half-Life и ещё</div>
  <div data-case="ellipsis" style="width:40px;overflow:hidden;white-space:nowrap;text-overflow:ellipsis">cut on purpose</div>
  <div data-case="clipping-box" style="width:50px;overflow:hidden"><span data-case="cut" style="display:inline-block;white-space:nowrap">только что</span></div>
  <button data-case="far" style="margin-left:1400px">far</button>
  <div class="scroll-x" style="overflow-x:auto;width:100px"><table><tr><td style="white-space:nowrap">a wide table cell that scrolls sideways</td></tr></table></div>
  <div style="position:relative;width:100px;height:100px">
    <div style="position:absolute;inset:0;background:#333"></div>
    <span style="position:absolute;left:0;top:0">over a layer</span>
  </div>
  <div style="display:flex;gap:8px"><span>side</span><span>by side</span></div>
</div></body></html>`;

// Two texts drawn over each other, and a line cut away by its box that would
// lie under the text below it.
const coveredFixture = `<!doctype html><html><body style="margin:0;font:14px sans-serif">
<div id="root" style="width:300px">
  <div style="position:relative;height:40px"><span>under</span><span style="position:absolute;left:0;top:0">over</span></div>
  <div style="height:18px;overflow:hidden;line-height:18px">first line<br>cut away</div>
  <div style="line-height:18px">below</div>
  <div style="display:flex;gap:8px"><span>side</span><span>by side</span></div>
</div></body></html>`;

class Skip extends Error {}

const checks = [
  [
    'the layout check finds clipped text, a broken word, a cut-off chip, a box past the edge and overlapping boxes, and nothing else',
    async ({ context }) => {
      const page = await context.newPage();
      try {
        await page.setViewportSize({ width: 1280, height: 800 });
        await page.setContent(layoutFixture);
        const faults = await layoutFaults(page, '#root');
        const cases = faults.map((f) => [...f.matchAll(/\[data-case="([^"]+)"\]/g)].map((m) => m[1]).join('+'));
        expectEqual(
          cases.sort(),
          ['broken-word', 'clipped', 'cut+clipping-box', 'far', 'overlapping'],
          `faults found (${JSON.stringify(faults)})`,
        );
      } finally {
        await page.close();
      }
    },
  ],
  [
    'the covered-text check finds a text drawn over another and not one cut away under it',
    async ({ context }) => {
      const page = await context.newPage();
      try {
        await page.setContent(coveredFixture);
        expectEqual(await coveredTexts(page, '#root'), ['«under» over «over»'], 'covered texts');
      } finally {
        await page.close();
      }
    },
  ],
  [
    'the desktop face appears with the dark look',
    async ({ page }) => {
      await page.waitForSelector('[data-face="desktop"]', { timeout: 15_000 });
      expectEqual(await page.title(), 'Velmorant', 'title');
      expectEqual(await page.$eval('html', (el) => [el.lang, el.className]), ['en', 'dark'], 'root element');
      expectEqual(await cssColour(page, 'body', 'backgroundColor'), 'rgb(15, 16, 21)', 'page background');
      expectEqual(await cssColour(page, 'body', 'color'), 'rgb(243, 244, 246)', 'body text');
      expectEqual(await cssColour(page, '.sidebar', 'backgroundColor'), 'rgb(24, 26, 34)', 'sidebar panel');
      expectEqual(
        await cssColour(page, '[data-action="scan"]', 'backgroundColor'),
        'rgb(124, 92, 255)',
        'primary button',
      );
      expectEqual(await page.$$eval('.sidebar-item', (els) => els.length), 6, 'sidebar items');
    },
  ],
  [
    'the browser of these checks reaches nothing but the loopback address',
    async ({ page }) => {
      const reached = await page.evaluate(
        async (urls) => {
          const out = [];
          for (const url of urls)
            out.push(
              await fetch(url, { mode: 'no-cors' }).then(
                () => url,
                () => null,
              ),
            );
          return out.filter(Boolean);
        },
        ['http://example.com/', 'https://example.com/', 'http://93.184.215.14/', 'http://[::1]:9/'],
      );
      expectEqual(reached, [], 'addresses reached');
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
          await route.fulfill({
            contentType: 'application/json',
            body: JSON.stringify({ result: { runningAsShell } }),
          });
        });
        try {
          await page.goto(address);
          await page.waitForSelector('[data-face="unknown"]', { timeout: 15_000 });
          expectEqual(
            await page.$$eval('.sidebar, .console-face', (els) => els.length),
            0,
            'faces drawn before the answer',
          );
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
      await page.locator('.toast', { hasText: ') — ищу сейвы…' }).waitFor({ timeout: 60_000 });
      await page.locator('.toast', { hasText: 'Готово · ' }).waitFor({ timeout: 60_000 });
      await page.waitForFunction(
        () => !document.querySelector('[data-action="scan"]')?.hasAttribute('disabled'),
        null,
        {
          timeout: 60_000,
        },
      );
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
  [
    'the scanned library shows the games of every store as tiles with their chips',
    async ({ page }) => {
      await page.locator('.tile', { hasText: steamGame }).waitFor({ timeout: 30_000 });
      const names = await tileNames(page);
      for (const name of [fixtureGame, helperGame, steamGame, gogGame]) {
        if (!names.includes(name)) throw new Error(`no tile for "${name}": ${JSON.stringify(names)}`);
      }
      const chips = await page.$$eval('.tile .source-chip', (els) =>
        [...new Set(els.map((el) => el.dataset.source))].sort(),
      );
      for (const source of ['gog', 'standalone', 'steam']) {
        if (!chips.includes(source)) throw new Error(`no "${source}" chip: ${JSON.stringify(chips)}`);
      }
    },
  ],
  [
    'the grid has 2 to 6 columns by the window width, and the toolbar stays on screen at 700 px',
    async ({ page }) => {
      try {
        for (const [width, columns] of [
          [560, 2],
          [700, 3],
          [800, 4],
          [1100, 5],
          [1300, 6],
        ]) {
          await page.setViewportSize({ width, height: 800 });
          await page
            .waitForFunction(
              (n) => {
                const el = document.querySelector('.library-grid');
                return el && getComputedStyle(el).gridTemplateColumns.trim().split(/\s+/).length === n;
              },
              columns,
              { timeout: 5000 },
            )
            .catch(async () => {
              throw new Error(`at ${width} px the grid has ${await gridColumnCount(page)} columns, want ${columns}`);
            });
          const overflow = await page.$$eval('.dashboard-header > *', (els) =>
            els
              .filter((el) => el.getBoundingClientRect().right > window.innerWidth + 0.5)
              .map((el) => el.outerHTML.slice(0, 60)),
          );
          expectEqual(overflow, [], `toolbar items past the right edge at ${width} px`);
          await shot(page, `grid-${width}px`);
        }
      } finally {
        await page.setViewportSize({ width: 1280, height: 800 });
      }
    },
  ],
  [
    'a search with no match shows the no-games text, and clearing it brings the tiles back',
    async ({ page }) => {
      const search = page.locator('.dashboard-header input.search');
      await search.fill('zzzz-no-such-game');
      const empty = page.locator('[data-testid="empty-state"]');
      await empty.waitFor({ timeout: 5000 });
      const text = await empty.textContent();
      const want = [
        'No games found. Make sure Steam/GOG/EGS/EA etc. are installed.',
        'Игры не найдены. Проверьте, что у вас стоит Steam/GOG/EGS/EA и т.п.',
      ];
      if (!want.includes(text)) throw new Error(`empty state reads ${JSON.stringify(text)}`);
      await shot(page, 'search-no-match');
      await search.fill('');
      await page.locator('.tile', { hasText: steamGame }).waitFor({ timeout: 5000 });
    },
  ],
  [
    'a hidden game is never shown, whatever the search',
    async ({ page }) => {
      const id = await gameIdOf(page, hiddenGame);
      expectEqual((await callFromPage(page, 'HideGame', [id, true])).body, { result: null }, 'HideGame answer');
      await page.reload();
      await page.locator('.tile', { hasText: steamGame }).waitFor({ timeout: 15_000 });
      if ((await tileNames(page)).includes(hiddenGame)) throw new Error('the hidden game has a tile');
      await page.locator('.dashboard-header input.search').fill('Quiet');
      await page.locator('[data-testid="empty-state"]').waitFor({ timeout: 5000 });
      await page.locator('.dashboard-header input.search').fill('');
      await page.locator('.tile', { hasText: steamGame }).waitFor({ timeout: 5000 });
    },
  ],
  [
    'arrow keys and controller moves walk the grid and stop at its edges',
    async ({ page }) => {
      await page.setViewportSize({ width: 1100, height: 800 });
      try {
        const names = await tileNames(page);
        const columns = await gridColumnCount(page);
        await page.focus('.tile[tabindex="0"]');
        await expectFocusedTile(page, names[0], 'first focus');
        await page.keyboard.press('ArrowLeft');
        await page.keyboard.press('ArrowUp');
        await expectFocusedTile(page, names[0], 'left and up from the first tile');
        await page.keyboard.press('ArrowRight');
        await expectFocusedTile(page, names[1], 'right');
        await page.keyboard.press('ArrowDown');
        await expectFocusedTile(page, names[Math.min(names.length - 1, 1 + columns)], 'down clamps to the last tile');
        for (let i = 0; i < names.length; i++) await emitToPage(page, 'controller:nav', { dir: 'right' });
        await expectFocusedTile(page, names.at(-1), 'controller right to the end');
        await emitToPage(page, 'controller:nav', { dir: 'down' });
        await emitToPage(page, 'controller:nav', { dir: 'right' });
        await expectFocusedTile(page, names.at(-1), 'past the last tile');
        await emitToPage(page, 'controller:nav', { dir: 'up' });
        await expectFocusedTile(page, names[Math.max(0, names.length - 1 - columns)], 'controller up');
        await emitToPage(page, 'controller:button', { button: 'a' });
        await page.waitForSelector('[data-testid="game-drawer"]', { timeout: 5000 });
        await emitToPage(page, 'controller:button', { button: 'b' });
        await page.waitForSelector('[data-testid="game-drawer"]', { state: 'detached', timeout: 5000 });
      } finally {
        await page.setViewportSize({ width: 1280, height: 800 });
      }
    },
  ],
  [
    'the drawer backs up a game and restores the snapshot with its progress bar',
    async ({ page }) => {
      const id = await gameIdOf(page, helperGame);
      const saves = await callFromPage(page, 'AddManualSaveLocation', [id, `C:\\${saveFolderRel.join('\\')}`]);
      if (saves.body?.error) throw new Error(`AddManualSaveLocation: ${saves.body.error}`);
      await page.reload();
      await openDrawerOf(page, helperGame);
      await page.locator('[data-location-id]', { hasText: 'Helper Quest' }).waitFor({ timeout: 5000 });
      await shot(page, 'drawer');
      await page.click('[data-action="backup"]');
      await page.locator('.toast', { hasText: 'Бэкап готов: 1 новый снимок' }).waitFor({ timeout: 30_000 });
      await page.locator('[data-snapshot-id]').first().waitFor({ timeout: 10_000 });
      // Record whether the progress bar shows at any moment of the restore.
      await page.evaluate(() => {
        window.__sawProgress = [];
        new MutationObserver(() => {
          const bar = document.querySelector('[data-testid="restore-progress"]');
          if (bar) window.__sawProgress.push(bar.textContent);
        }).observe(document.body, { subtree: true, childList: true, characterData: true });
      });
      await page.click('[data-snapshot-id] [data-action="restore"]');
      await page.click('.vt-modal-panel [data-answer="confirm"]');
      const outcome = page.locator('[data-testid="restore-outcome"]');
      await outcome.waitFor({ timeout: 30_000 });
      const text = await outcome.textContent();
      if (!text.startsWith('✓ Восстановлено 2 файла') || !text.includes('проверено: 2 из 2 совпадают с архивом')) {
        throw new Error(`restore outcome: ${text}`);
      }
      const seen = await page.evaluate(() => window.__sawProgress);
      if (!seen.some((t) => t.startsWith('1/3 · Сохраняю текущий сейв…'))) {
        throw new Error(`the progress bar never showed the first phase: ${JSON.stringify(seen.slice(0, 5))}`);
      }
      await page.locator('.toast', { hasText: 'Сейв восстановлен: 2 файла' }).waitFor({ timeout: 10_000 });
      await shot(page, 'drawer-restored');
      await closeDrawer(page);
    },
  ],
  [
    'after the drawer closes the focus is back on the tile that opened it, with the pad ring after pad use',
    async ({ page }) => {
      const activeTile = () =>
        page.evaluate(
          () => document.activeElement?.closest?.('.tile')?.querySelector('.tile-name')?.textContent ?? null,
        );
      const ring = (name) =>
        page
          .locator('.tile', { hasText: name })
          .first()
          .evaluate((el) => [el.getAttribute('data-vt-focused'), getComputedStyle(el).boxShadow]);
      // By mouse: opened and closed with clicks, the focus goes back unmarked.
      await openDrawerOf(page, helperGame);
      await closeDrawer(page);
      expectEqual(await activeTile(), helperGame, 'focus after the mouse closed the drawer');
      expectEqual((await ring(helperGame))[0], null, 'mark after mouse use');
      // Then by pad: a move shows the ring although the mouse was used; A opens, B closes.
      const names = await tileNames(page);
      const next = names[Math.min(names.length - 1, names.indexOf(helperGame) + 1)];
      await emitToPage(page, 'controller:nav', { dir: 'right' });
      await expectFocusedTile(page, next, 'pad move');
      // The ring (the accent's 4 px shadow) once the tile's transition ends.
      const ringShown = await page
        .locator('.tile', { hasText: next })
        .first()
        .evaluate(
          (el) =>
            new Promise((resolve) => {
              const until = Date.now() + 3000;
              const look = () => {
                if (
                  el.getAttribute('data-vt-focused') === 'true' &&
                  getComputedStyle(el).boxShadow.startsWith('rgb(124, 92, 255) 0px 0px 0px 4px')
                )
                  resolve(true);
                else if (Date.now() > until) resolve(false);
                else requestAnimationFrame(look);
              };
              look();
            }),
        );
      if (!ringShown) throw new Error(`no ring after the pad move: ${JSON.stringify(await ring(next))}`);
      await emitToPage(page, 'controller:button', { button: 'a' });
      await page.locator('[data-testid="game-drawer"]', { hasText: next }).waitFor({ timeout: 5000 });
      await page.waitForFunction(
        () => document.querySelector('[data-vt-focused="true"]')?.dataset.action === 'close-drawer',
      );
      await emitToPage(page, 'controller:button', { button: 'b' });
      await page.waitForSelector('[data-testid="game-drawer"]', { state: 'detached', timeout: 5000 });
      await expectFocusedTile(page, next, 'focus after B closed the drawer');
      expectEqual((await ring(next))[0], 'true', 'mark after B closed the drawer');
      await shot(page, 'focus-after-drawer');
    },
  ],
  [
    'Tab stays inside an open dialog and inside the drawer',
    async ({ page }) => {
      const inside = (selector) => page.evaluate((sel) => Boolean(document.activeElement?.closest(sel)), selector);
      await openDrawerOf(page, helperGame);
      for (let i = 0; i < 40; i++) await page.keyboard.press('Tab');
      expectEqual(await inside('.drawer-panel'), true, 'focus inside the drawer after 40 Tabs');
      await page.click('[data-snapshot-id] [data-action="restore"]');
      await page.locator('.vt-modal-panel [data-answer="confirm"]').waitFor({ timeout: 5000 });
      const seen = [];
      for (const shift of [false, false, false, true, true]) {
        await page.keyboard.press(shift ? 'Shift+Tab' : 'Tab');
        seen.push(
          await page.evaluate(() =>
            document.activeElement?.closest('.vt-modal-panel')
              ? (document.activeElement.dataset.answer ?? 'inside')
              : 'outside',
          ),
        );
      }
      expectEqual(
        seen,
        ['cancel', 'confirm', 'cancel', 'confirm', 'cancel'],
        'focus while tabbing in the confirmation',
      );
      await shot(page, 'tab-in-dialog');
      await page.keyboard.press('Escape');
      await page.waitForSelector('.vt-modal-panel', { state: 'detached', timeout: 5000 });
      expectEqual(await inside('.drawer-panel'), true, 'focus back in the drawer after the confirmation');
      await closeDrawer(page);
    },
  ],
  [
    'a confirmation over the drawer answers the pad, and the drawer beneath does not',
    async ({ page, calls }) => {
      await openDrawerOf(page, helperGame);
      await page.waitForFunction(
        () => document.querySelector('[data-vt-focused="true"]')?.dataset.action === 'close-drawer',
      );
      const restores = calls.RestoreSnapshot ?? 0;
      await page.click('[data-snapshot-id] [data-action="restore"]');
      const question = page.locator('.vt-modal-panel', { hasText: 'Восстановить сейв?' });
      await question.waitFor({ timeout: 5000 });
      // B answers the question; the drawer stays open.
      await emitToPage(page, 'controller:button', { button: 'b' });
      await question.waitFor({ state: 'detached', timeout: 5000 });
      expectEqual(
        await page.$$eval('[data-testid="game-drawer"]', (els) => els.length),
        1,
        'drawers after B in the confirmation',
      );
      // Left goes to cancel, and A there answers no.
      await page.click('[data-snapshot-id] [data-action="restore"]');
      await question.waitFor({ timeout: 5000 });
      await emitToPage(page, 'controller:nav', { dir: 'left' });
      await page.waitForFunction(() => document.activeElement?.dataset.answer === 'cancel');
      await emitToPage(page, 'controller:button', { button: 'a' });
      await question.waitFor({ state: 'detached', timeout: 5000 });
      expectEqual((calls.RestoreSnapshot ?? 0) - restores, 0, 'restores after B and after A on cancel');
      // A on the confirm button it opens on: the restore runs, and the
      // drawer's focused close button is not pressed.
      await page.click('[data-snapshot-id] [data-action="restore"]');
      await question.waitFor({ timeout: 5000 });
      await page.waitForFunction(() => document.activeElement?.dataset.answer === 'confirm');
      await emitToPage(page, 'controller:button', { button: 'a' });
      await page.locator('[data-testid="restore-outcome"]').waitFor({ timeout: 30_000 });
      expectEqual((calls.RestoreSnapshot ?? 0) - restores, 1, 'restores started');
      expectEqual(
        await page.$$eval('[data-testid="game-drawer"]', (els) => els.length),
        1,
        'drawers after A in the confirmation',
      );
      await closeDrawer(page);
    },
  ],
  [
    'a launch that fails at once shows its dialog',
    async ({ page }) => {
      await openDrawerOf(page, fixtureGame);
      await page.click('[data-action="play"]');
      const dialog = page.locator('[data-testid="choice-dialog"]');
      await dialog.waitFor({ timeout: 15_000 });
      const title = await dialog.locator('.vt-modal-title').textContent();
      const wanted = [`Не удалось запустить «${fixtureGame}»`, `«${fixtureGame}» не запустилась`];
      if (!wanted.includes(title)) throw new Error(`dialog title ${JSON.stringify(title)}`);
      await shot(page, 'launch-failed');
      await page.keyboard.press('Enter');
      await dialog.waitFor({ state: 'detached', timeout: 5000 });
      await closeDrawer(page);
    },
  ],
  [
    'the banner shows a running helper game; a second launch asks, and A there does not press the drawer',
    async ({ page }) => {
      await openDrawerOf(page, helperGame);
      await page.click('[data-action="play"]');
      const banner = page.locator('[data-testid="run-banner"]', { hasText: helperGame });
      await banner.waitFor({ timeout: 20_000 });
      await shot(page, 'run-banner');
      await closeDrawer(page);

      // Another game while the helper runs: the choice dialog opens over the
      // drawer; A answers it (its default, back to the running game) and must
      // not also press the drawer's focused button (its close button, focused
      // first).
      await openDrawerOf(page, fixtureGame);
      await page.waitForFunction(
        () => document.querySelector('[data-vt-focused="true"]')?.dataset.action === 'close-drawer',
      );
      await page.click('[data-action="play"]');
      const dialog = page.locator('[data-testid="choice-dialog"]', { hasText: 'Уже запущена другая игра' });
      await dialog.waitFor({ timeout: 10_000 });
      await page.waitForSelector('[data-choice="back"][data-focused="true"]');
      await emitToPage(page, 'controller:button', { button: 'a' });
      await dialog.waitFor({ state: 'detached', timeout: 5000 });
      expectEqual(
        await page.$$eval('[data-testid="game-drawer"]', (els) => els.length),
        1,
        'drawers after A in the dialog',
      );
      await closeDrawer(page);

      await banner.locator('[data-action="close-game"]').click();
      await page.click('[data-testid="choice-dialog"] [data-choice="kill"]');
      await banner.waitFor({ state: 'detached', timeout: 20_000 });
    },
  ],
  [
    'the backups page lists the snapshot the drawer took, with its origin and trigger',
    async ({ page }) => {
      await page.click('.sidebar [data-page="backups"]');
      const rows = page.locator('[data-testid="backups-page"] tbody tr[data-origin="windows"]', {
        hasText: helperGame,
      });
      await rows.first().waitFor({ timeout: 10_000 });
      const cells = await rows.evaluateAll((trs) =>
        trs.map((tr) => [tr.children[0].textContent, tr.children[2].textContent]),
      );
      expectEqual(cells.at(-1), [`Windows ${helperGame}`, 'вручную'], 'the oldest snapshot of the helper game');
      await shot(page, 'backups-page');
      await page.click('.sidebar [data-page="dashboard"]');
    },
  ],
  [
    'with no console attached the Switch page says so, offers no scan, and a scan call is refused',
    async ({ page }) => {
      await page.click('.sidebar [data-page="switch"]');
      const sw = page.locator('[data-testid="switch-page"]');
      const status = sw.locator('[data-testid="switch-status"]');
      await status.waitFor({ timeout: 10_000 });
      expectEqual(
        [await status.textContent(), await status.getAttribute('title')],
        ['Switch не подключён', 'Подключи консоль и запусти MTP-режим в DBI'],
        'status chip',
      );
      expectEqual(await sw.locator('[data-action="scan"]').isDisabled(), true, 'scan button');
      await sw
        .locator('.empty-state', { hasText: 'Подключи Switch по USB и запусти в DBI режим MTP.' })
        .waitFor({ timeout: 5000 });
      await sw.getByText('Бэкапы с консоли (0)').waitFor({ timeout: 5000 });
      expectEqual(
        (await callFromPage(page, 'ScanSwitch')).body,
        { error: 'Switch не подключён по MTP (запусти MTP-режим в DBI)' },
        'ScanSwitch answer',
      );
      await shot(page, 'switch-no-console');
      await page.click('.sidebar [data-page="dashboard"]');
    },
  ],
  [
    'the storage page shows the drives and the size of an installed game',
    async ({ page }) => {
      const probe = await callFromPage(page, 'GetStorageOverview');
      if (String(probe.body?.error ?? '').startsWith('unknown method'))
        throw new Skip('the program has no storage operations');
      await page.click('.sidebar [data-page="storage"]');
      await page.locator('.drive-card[data-drive="C:"]').waitFor({ timeout: 10_000 });
      const size = page.locator('.storage-row', { hasText: fixtureGame }).locator('[data-testid="row-size"]');
      await size.waitFor({ timeout: 10_000 });
      await shot(page, 'storage-page');
      await page.click('.sidebar [data-page="dashboard"]');
    },
  ],
  [
    'hovering a storage row previews its space on the drive card without moving the card or the list',
    async ({ page }) => {
      await page.click('.sidebar [data-page="storage"]');
      const row = page.locator('.storage-row', { hasText: helperGame });
      await row.waitFor({ timeout: 10_000 });
      const boxes = () =>
        page.evaluate(() => {
          const card = document.querySelector('.drive-card[data-drive="C:"]').getBoundingClientRect();
          const first = document.querySelector('.storage-row').getBoundingClientRect();
          return { card: [card.width, card.height], rowTop: first.top };
        });
      await page.mouse.move(1, 1);
      const before = await boxes();
      await row.hover();
      await page.locator('[data-testid="drive-preview-box"]').waitFor({ state: 'visible', timeout: 5000 });
      expectEqual(await boxes(), before, 'the card size and the first row while a row is hovered');
      await shot(page, 'storage-hover');
      await page.click('.sidebar [data-page="dashboard"]');
    },
  ],
  [
    'every desktop page holds its layout at 700, 1024 and 1280 px',
    async ({ page, bridgeIdle }) => checkLayouts(page, bridgeIdle, 'program'),
  ],
  [
    'the dashboard tiles draw none of their texts over another at 700 and 1024 px',
    async ({ page, bridgeIdle }) => {
      try {
        for (const width of [700, 1024]) {
          await page.setViewportSize({ width, height: 800 });
          await page.click('.sidebar [data-page="dashboard"]');
          await page.waitForSelector('.tile', { timeout: 15_000 });
          await bridgeIdle();
          await nextFrames(page);
          await shot(page, `tiles-${width}px`);
          expectEqual(await coveredTexts(page, '.tile'), [], `tile texts over each other at ${width} px`);
        }
      } finally {
        await page.setViewportSize({ width: 1280, height: 800 });
      }
    },
  ],
  [
    'the storage page writes a last start 59 minutes ago on one line at 1280 px',
    async ({ context, address }) => {
      const page = await context.newPage();
      try {
        await page.setViewportSize({ width: 1280, height: 800 });
        // The helper game's row as if it had last started 59½ minutes ago.
        await page.route('**/__bridge/call', async (route) => {
          const { method } = JSON.parse(route.request().postData() ?? '{}');
          if (method !== 'GetStorageOverview') return route.continue();
          const response = await route.fetch();
          const body = await response.json();
          for (const item of body.result?.items ?? [])
            if (item.gameName === helperGame) item.lastPlayedAt = Math.floor(Date.now() / 1000) - 59 * 60 - 30;
          await route.fulfill({ response, json: body });
        });
        await page.goto(address);
        await page.waitForSelector('[data-face="desktop"]', { timeout: 15_000 });
        await page.click('.sidebar [data-page="storage"]');
        const played = page
          .locator('.storage-row', { hasText: helperGame })
          .locator('.storage-col-played > div')
          .last();
        await played.waitFor({ timeout: 10_000 });
        expectEqual(await played.textContent(), '59 мин назад', 'last start');
        const lines = await played.evaluate((el) => {
          const range = document.createRange();
          range.selectNodeContents(el);
          return new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size;
        });
        await shot(page, 'storage-59-minutes');
        expectEqual(lines, 1, 'lines of the last start');
      } finally {
        await page.close();
      }
    },
  ],
  [
    'the storage page archives one game into a readable zip and deletes another, both folders gone from the prefix',
    async ({ page }) => {
      await setArchiveRoot(page, archiveRootWin);
      const archiveDir = join(driveC, 'Archive');

      let dialog = await openRemoveDialog(page, fixtureGame);
      await dialog.locator('[data-method="archive"].chosen').waitFor({ timeout: 5000 });
      await shot(page, 'remove-dialog-archive');
      await dialog.locator('[data-action="confirm"]').click();
      await page.locator('.toast', { hasText: `«${fixtureGame}» в архиве` }).waitFor({ timeout: 60_000 });
      await dialog.waitFor({ state: 'detached', timeout: 10_000 });
      if (existsSync(join(driveC, 'Games', fixtureGame)))
        throw new Error('the archived game folder is still in the prefix');
      const zips = filesUnder(archiveDir).filter((f) => f.endsWith('.zip'));
      expectEqual(zips.length, 1, 'zip files in the archive folder');
      const partials = filesUnder(archiveDir).filter((f) => f.endsWith('.partial'));
      expectEqual(partials, [], 'unfinished archives left behind');
      try {
        execFileSync('python3', ['-m', 'zipfile', '-t', zips[0]], { stdio: 'pipe' });
      } catch (err) {
        throw new Error(`the archive does not test clean: ${err.stderr ?? err.message}`);
      }
      const listing = execFileSync('python3', ['-m', 'zipfile', '-l', zips[0]], { encoding: 'utf8' });
      if (!listing.includes(`${fixtureGame}.exe`))
        throw new Error(`the archive lacks the game's executable:\n${listing}`);
      await page.locator('.storage-row', { hasText: fixtureGame }).waitFor({ state: 'detached', timeout: 10_000 });
      await shot(page, 'storage-archived');

      dialog = await openRemoveDialog(page, gogGame);
      await dialog.locator('[data-method="delete"]').click();
      await dialog.locator('[data-method="delete"].chosen').waitFor({ timeout: 5000 });
      await dialog.locator('[data-action="confirm"]').click();
      await page.locator('.toast', { hasText: `«${gogGame}» удалена` }).waitFor({ timeout: 60_000 });
      await dialog.waitFor({ state: 'detached', timeout: 10_000 });
      if (existsSync(join(driveC, 'GOG Games', gogGame)))
        throw new Error('the deleted game folder is still in the prefix');
      await page.locator('.storage-row', { hasText: gogGame }).waitFor({ state: 'detached', timeout: 10_000 });
      // Deleting leaves the archive made before alone.
      expectEqual(
        filesUnder(archiveDir).filter((f) => f.endsWith('.zip')),
        zips,
        'zip files after the deletion',
      );
      await shot(page, 'storage-deleted');
      await page.click('.sidebar [data-page="dashboard"]');
    },
  ],
  [
    'an archive job stopped midway leaves the game folder whole and no archive behind',
    async ({ page }) => {
      await setArchiveRoot(page, archiveRootWin);
      const folder = join(driveC, 'Games', bulkyGame);
      // Random data does not compress, so packing it takes a while.
      for (let i = 0; i < 16; i++) writeFileSync(join(folder, `data${i}.pak`), randomBytes(16 * 1024 * 1024));
      const before = folderDigest(folder);
      const archiveDir = join(driveC, 'Archive');
      const zipsBefore = filesUnder(archiveDir).filter((f) => f.endsWith('.zip'));

      const dialog = await openRemoveDialog(page, bulkyGame);
      await dialog.locator('[data-method="archive"].chosen').waitFor({ timeout: 5000 });
      await dialog.locator('[data-action="confirm"]').click();
      await dialog.locator('[data-testid="phase"]', { hasText: 'Архивирую…' }).waitFor({ timeout: 30_000 });
      await shot(page, 'remove-archiving');
      // Progress redraws the dialog several times a second and the job may
      // end before the button counts as still for an ordinary click: it is
      // clicked where it is.
      await dialog.locator('[data-action="stop"]').click({ force: true, timeout: 10_000 });
      const stopped = page.locator('.toast[data-level="error"]', {
        hasText: 'архивирование отменено, игра не тронута',
      });
      await stopped.waitFor({ timeout: 60_000 }).catch(async () => {
        const toasts = await page.$$eval('.toast', (els) => els.map((el) => el.textContent));
        throw new Error(`no stop toast; toasts: ${JSON.stringify(toasts)}`);
      });
      await dialog.waitFor({ state: 'detached', timeout: 10_000 });
      expectEqual(folderDigest(folder), before, 'the game folder after the stop');
      expectEqual(
        filesUnder(archiveDir).filter((f) => f.endsWith('.zip')),
        zipsBefore,
        'zip files after the stop',
      );
      expectEqual(
        filesUnder(archiveDir).filter((f) => f.endsWith('.partial')),
        [],
        'unfinished archives after the stop',
      );
      await page.locator('.storage-row', { hasText: bulkyGame }).waitFor({ timeout: 10_000 });
      await shot(page, 'storage-archive-stopped');
      await page.click('.sidebar [data-page="dashboard"]');
    },
  ],

  [
    'a refused "open backups folder" shows the text in an error toast',
    async ({ page }) => {
      const refusal = 'xdg-open C:\\LorvenBackup: no method available';
      await page.route('**/__bridge/call', (route) => {
        const body = JSON.parse(route.request().postData() ?? '{}');
        if (body.method !== 'OpenBackupFolder') return route.continue();
        return route.fulfill({ contentType: 'application/json', body: JSON.stringify({ error: refusal }) });
      });
      try {
        await page.click('[data-action="open-backups"]');
        await page.locator('.toast[data-level="error"]', { hasText: refusal }).waitFor({ timeout: 10_000 });
        await shot(page, 'open-backups-refused');
      } finally {
        await page.unroute('**/__bridge/call');
      }
    },
  ],
  [
    'the page says when it cannot reach the program, keeps the library marked stale, and a reload that answers clears it',
    async ({ page, context, address }) => {
      const texts = ['Нет связи с программой', 'Cannot reach the program'];
      const banner = page.locator('[data-testid="link-lost"]');
      // The program stops answering this page (as when it has stopped).
      await page.route('**/__bridge/call', (route) => route.abort('connectionrefused'));
      try {
        await page.click('[data-action="backup-all"]');
        await banner.waitFor({ timeout: 10_000 });
        if (!texts.includes(await banner.locator('b').textContent()))
          throw new Error(`banner: ${await banner.textContent()}`);
        expectEqual(await page.getAttribute('.desktop', 'data-stale'), 'true', 'stale mark');
        if ((await tileNames(page)).length === 0) throw new Error('the library shown before is gone');
        await shot(page, 'link-lost');
      } finally {
        await page.unroute('**/__bridge/call');
      }
      await page.click('[data-action="link-retry"]');
      await banner.waitFor({ state: 'detached', timeout: 10_000 });
      expectEqual(await page.getAttribute('.desktop', 'data-stale'), null, 'stale mark after the reload');

      // A tab whose token is not this run's: every call is refused.
      const stale = await context.newPage();
      try {
        await stale.goto(address.replace(/token=[0-9a-fA-F]+/, `token=${'0'.repeat(64)}`));
        await stale.locator('[data-testid="link-lost"]').waitFor({ timeout: 15_000 });
        expectEqual(
          await stale.locator('[data-testid="empty-state"]').count(),
          0,
          'empty-state texts on the stale tab',
        );
        await stale.screenshot({ path: join(outputDir, 'e2e-link-lost-stale-token.png') });
      } finally {
        await stale.close();
      }
    },
  ],
  [
    'the settings page moves the backups to a new folder with real progress, sends retention on leaving the field, and opens the key page through OpenURL',
    async ({ page, bridgeIdle }) => {
      // Backups of some size, so the move takes a few progress steps; the
      // snapshot an earlier check took is there too.
      const oldRoot = hostPath(backupRootWin);
      const names = ['a.zip', 'a.json', 'b.zip', 'b.json', 'sub/c.zip', 'sub/c.json'];
      for (const name of names) {
        mkdirSync(dirname(join(oldRoot, name)), { recursive: true });
        writeFileSync(join(oldRoot, name), Buffer.alloc(512 * 1024, name));
      }
      const usage = (await callFromPage(page, 'GetBackupRootUsage', [backupRootWin])).body?.result;
      const files = usage?.files;
      const size = `${(usage?.bytes / 1024 / 1024).toFixed(1)} MB`;
      const newRootWin = 'C:\\MovedBackups';
      const opened = [];
      const progressLines = [];
      // The folder dialog answers with the new folder, the outside browser
      // records its address; every other call reaches the program. The move's
      // answer is held until the dialog showed the last progress.
      await page.route('**/__bridge/call', async (route) => {
        const { method, args } = JSON.parse(route.request().postData() ?? '{}');
        if (method === 'PickFolder')
          return route.fulfill({ contentType: 'application/json', body: JSON.stringify({ result: newRootWin }) });
        if (method === 'OpenURL') {
          opened.push(args[0]);
          return route.fulfill({ contentType: 'application/json', body: JSON.stringify({ result: null }) });
        }
        if (method !== 'MoveBackupRoot') return route.continue();
        const answer = await route.fetch();
        const line = page.locator('[data-testid="move-progress"]', { hasText: `${files} / ${files} ·` });
        await line.waitFor({ timeout: 15_000 }).catch(() => {});
        progressLines.push(await page.locator('[data-testid="move-progress"]').textContent());
        expectEqual(
          await page.$$eval('[data-testid="move-footer"] button', (els) => els.map((b) => b.disabled)),
          [true, true, true, true],
          'dialog buttons while moving',
        );
        await shot(page, 'settings-move-progress');
        await route.fulfill({ response: answer });
      });
      try {
        await page.click('.sidebar [data-page="settings"]');
        await page.waitForSelector('[data-testid="settings-page"]', { timeout: 15_000 });
        await bridgeIdle();
        await shot(page, 'settings-page');
        await page.click('[data-testid="pick-backup-root"]');
        const dialog = page.locator('[data-testid="move-dialog"]');
        await dialog.waitFor({ timeout: 10_000 });
        expectEqual(
          (await dialog.textContent()).includes(`holds ${files} files (${size})`),
          true,
          'file count in the move dialog',
        );
        await page.click('[data-move="move"]');
        await dialog.waitFor({ state: 'detached', timeout: 30_000 });
        expectEqual(progressLines, [`${files} / ${files} · ${size} / ${size}`], 'the last progress before the answer');
        await page
          .locator('.toast[data-level="success"]', { hasText: `Backups moved: ${files} files` })
          .waitFor({ timeout: 10_000 });
        expectEqual(await page.inputValue('[data-testid="backup-root"]'), newRootWin, 'backup folder shown');
        for (const name of names) {
          expectEqual(existsSync(join(hostPath(newRootWin), name)), true, `${name} in the new folder`);
          expectEqual(existsSync(join(oldRoot, name)), false, `${name} gone from the old folder`);
        }
        const saved = await callFromPage(page, 'GetConfig');
        expectEqual(saved.body?.result?.backupRoot, newRootWin, 'saved backup folder');

        // Retention: the passing "3" of "30" never reaches the program.
        const retention = page.locator('[data-testid="retention"]');
        await retention.fill('3');
        await bridgeIdle();
        expectEqual((await callFromPage(page, 'GetConfig')).body?.result?.retentionKeepN, 20, 'retention while typing');
        await retention.fill('5000');
        await retention.press('Enter');
        await bridgeIdle();
        expectEqual(
          (await callFromPage(page, 'GetConfig')).body?.result?.retentionKeepN,
          1000,
          'retention after Enter',
        );
        expectEqual(await retention.inputValue(), '1000', 'retention shown');

        await page.click('[data-testid="grid-key-link"]');
        await bridgeIdle();
        expectEqual(opened, ['https://www.steamgriddb.com/profile/preferences/api'], 'addresses opened outside');
        expectEqual(page.url().includes('steamgriddb'), false, 'the page stayed');
      } finally {
        await page.unroute('**/__bridge/call');
        await page.keyboard.press('Escape');
        await page.click('.sidebar [data-page="dashboard"]');
      }
    },
  ],
];

// Every file under `dir` (relative name → SHA-256 of its content), to tell
// afterwards whether the folder is back whole.
function folderDigest(dir) {
  const out = {};
  for (const rel of readdirSync(dir, { recursive: true }).sort()) {
    const path = join(dir, rel);
    if (statSync(path).isFile()) out[rel] = createHash('sha256').update(readFileSync(path)).digest('hex');
  }
  return out;
}

const filesUnder = (dir) => (existsSync(dir) ? readdirSync(dir, { recursive: true }).map((rel) => join(dir, rel)) : []);

// The Switch page's shown titles, and the entry chips of one title.
const shownSwitchTitles = (page) =>
  page.$$eval('[data-testid="switch-page"] [data-testid="titles"] tr[data-title]', (trs) =>
    trs.map((tr) => tr.dataset.title),
  );
const entryChip = (page, title, entry) =>
  page.locator(`[data-testid="switch-page"] tr[data-title="${title}"] [data-entry="${entry}"]`);
const entryNames = (page, title) =>
  page.$$eval(`[data-testid="switch-page"] tr[data-title="${title}"] [data-entry]`, (els) =>
    els.map((el) => el.dataset.entry),
  );

// The console's file count of one entry, as the program reads it now.
async function entryFiles(page, title, entry) {
  const answer = await callFromPage(page, 'GetSwitchTitleEntries', [title]);
  if (answer.body?.error) throw new Error(`GetSwitchTitleEntries: ${answer.body.error}`);
  return (answer.body?.result ?? []).find((e) => e.name === entry)?.fileCount ?? 0;
}

async function switchBackups(page) {
  const answer = await callFromPage(page, 'ListSwitchBackups');
  if (answer.body?.error) throw new Error(`ListSwitchBackups: ${answer.body.error}`);
  return answer.body?.result ?? [];
}

// The host path of a path on the fixture prefix's C: drive, or on Z:, the
// host's root.
function hostPath(winPath) {
  if (/^Z:\\/i.test(winPath)) return join('/', ...winPath.slice(3).split('\\'));
  if (!/^C:\\/i.test(winPath)) throw new Error(`not on C: or Z: ${winPath}`);
  return join(driveC, ...winPath.slice(3).split('\\'));
}

// The entries of a zip archive (name → text) as an independent reader sees
// them, after it tested the archive whole.
function readZip(path) {
  const script =
    'import json,sys,zipfile\nz=zipfile.ZipFile(sys.argv[1])\nbad=z.testzip()\nif bad: sys.exit("bad entry "+bad)\nprint(json.dumps({i.filename: z.read(i).decode() for i in z.infolist()}))';
  try {
    return JSON.parse(execFileSync('python3', ['-c', script, path], { encoding: 'utf8', stdio: 'pipe' }));
  } catch (err) {
    throw new Error(`the archive ${path} does not read: ${err.stderr ?? err.message}`);
  }
}

// Every file under `dir` (relative name with "/" → text).
function folderText(dir) {
  const out = {};
  for (const rel of readdirSync(dir, { recursive: true }).sort()) {
    if (statSync(join(dir, rel)).isFile()) out[rel.split('\\').join('/')] = readFileSync(join(dir, rel), 'utf8');
  }
  return out;
}

// The helper game's PC snapshots.
async function helperSnapshots(page) {
  const { body } = await callFromPage(page, 'ListGames');
  return (body?.result ?? []).find((v) => v.game?.name === helperGame)?.snapshots ?? [];
}

// The one snapshot of the helper game that is not among `before`: its
// trigger and the text of `name` in its archive.
async function newSnapshotFile(page, before, name) {
  const known = new Set(before.map((s) => s.id));
  const made = (await helperSnapshots(page)).filter((s) => !known.has(s.id));
  if (made.length !== 1) throw new Error(`${made.length} new snapshots of ${helperGame}`);
  const files = readZip(hostPath(made[0].archivePath));
  const key = Object.keys(files).find((k) => k === name || k.endsWith(`/${name}`));
  return [made[0].trigger, key ? files[key] : null];
}

const zipsUnder = (dir) => filesUnder(dir).filter((f) => f.endsWith('.zip'));

// Opens the storage page afresh (so it reads the current archive folder) and
// the removal dialog of `name`'s row.
async function openRemoveDialog(page, name) {
  await page.click('.sidebar [data-page="dashboard"]');
  await page.click('.sidebar [data-page="storage"]');
  const row = page.locator('.storage-row', { hasText: name });
  await row.waitFor({ timeout: 10_000 });
  await row.locator('[data-action="remove"]').click();
  const dialog = page.locator('.vt-modal-panel', { hasText: `Удалить «${name}»?` });
  await dialog.waitFor({ timeout: 5000 });
  return dialog;
}

async function setArchiveRoot(page, where) {
  const answer = await callFromPage(page, 'SetArchiveRoot', [where]);
  if (answer.body?.error) throw new Error(`SetArchiveRoot: ${answer.body.error}`);
}

const archiveRootWin = 'C:\\Archive';
// The backup root of a fresh install: a folder of the data folder, outside
// the prefix, in its Windows form (set with the fixture machine).
let backupRootWin = null;

// The checks of the test build (VELMORANT_E2E_BIN, else velmorant-e2e beside
// the program's build folder), whose store services are loopback fakes
// inside it: two Steam accounts, one linked by its id here, one that the fake
// sign-in page signs in as.
const steamById = {
  id: '76561197960287930',
  persona: 'Ада Тестова',
  titles: ['Portal 2', 'Stardew Valley', 'Terraria'],
};
const steamBySignIn = { persona: 'Boris Signin', titles: ['Half-Life'] };

async function openStores(page) {
  await page.waitForSelector('[data-face="desktop"]', { timeout: 15_000 });
  await page.click('.sidebar [data-page="stores"]');
  await page.waitForSelector('[data-testid="stores-page"]', { timeout: 10_000 });
}

async function openSteamWindow(page) {
  await page.click('.store-accounts-bar [data-store="steam"]');
  const win = page.locator('[data-testid="store-window"]');
  await win.waitFor({ timeout: 5000 });
  return win;
}

// Waits until the store library shows a card for each of `titles`.
async function expectStoreCards(page, titles, what) {
  for (const title of titles) {
    await page
      .locator('.store-card', { hasText: title })
      .first()
      .waitFor({ timeout: 20_000 })
      .catch(() => {
        throw new Error(`${what}: no card "${title}"`);
      });
  }
}

async function accountNames(page) {
  const answer = await callFromPage(page, 'ListStoreAccounts');
  if (answer.body?.error) throw new Error(`ListStoreAccounts: ${answer.body.error}`);
  return (answer.body?.result ?? []).map((a) => `${a.store}:${a.displayName}`).sort();
}

const storeChecks = [
  [
    'a Steam account linked by its id shows its owned titles on the store library page',
    async ({ page }) => {
      await openStores(page);
      await page.locator('.empty-state').waitFor({ timeout: 10_000 });
      const win = await openSteamWindow(page);
      await win.locator('summary').click();
      await win.locator('[data-field="steam-id"]').fill(steamById.id);
      await win.locator('[data-action="add"]').click();
      await page.locator('.toast', { hasText: 'Аккаунт подключён' }).waitFor({ timeout: 20_000 });
      await win.locator('[data-action="close-window"]').click();
      await expectStoreCards(page, steamById.titles, 'linked by id');
      expectEqual(await accountNames(page), [`steam:${steamById.persona}`], 'accounts');
      expectEqual(await page.textContent('[data-testid="stores-count"]'), `${steamById.titles.length} игры`, 'count');
      await shot(page, 'stores-steam-by-id');
    },
  ],
  [
    'the Steam sign-in through the fake provider links the account it signed in as',
    async ({ page }) => {
      await openStores(page);
      const win = await openSteamWindow(page);
      await win.locator('[data-action="steam-login"]').click();
      await page.locator('.toast', { hasText: 'Steam подключён' }).waitFor({ timeout: 20_000 });
      await win.locator('[data-action="close-window"]').click();
      await expectStoreCards(page, [...steamById.titles, ...steamBySignIn.titles], 'after the sign-in');
      expectEqual(
        await accountNames(page),
        [`steam:${steamBySignIn.persona}`, `steam:${steamById.persona}`].sort(),
        'accounts',
      );
      await shot(page, 'stores-steam-sign-in');
    },
  ],
];

// The Switch checks of the test build, on the scripted console above: the
// page's inventory, a backup into ".switch" and its place on the backups
// page, a restore to the console, a PC save written onto it, and console saves
// copied and unpacked into the PC save folder.
const switchChecks = [
  [
    'the test build has the helper game with a save folder and a snapshot on this PC',
    async ({ page }) => {
      await page.waitForSelector('[data-face="desktop"]', { timeout: 15_000 });
      await page.click('.sidebar [data-page="dashboard"]');
      await page.click('[data-action="scan"]');
      await page.locator('.toast', { hasText: 'Готово · ' }).waitFor({ timeout: 60_000 });
      await page.locator('.tile', { hasText: helperGame }).waitFor({ timeout: 30_000 });
      const id = await gameIdOf(page, helperGame);
      const added = await callFromPage(page, 'AddManualSaveLocation', [id, `C:\\${saveFolderRel.join('\\')}`]);
      if (added.body?.error) throw new Error(`AddManualSaveLocation: ${added.body.error}`);
      const backedUp = await callFromPage(page, 'BackupGame', [id]);
      if (backedUp.body?.error) throw new Error(`BackupGame: ${backedUp.body.error}`);
      await page.reload();
      await page.locator('.tile', { hasText: helperGame }).waitFor({ timeout: 15_000 });
    },
  ],
  [
    'the Switch page shows the connected console and, after a scan, its titles and saves',
    async ({ page }) => {
      await page.click('.sidebar [data-page="switch"]');
      const sw = page.locator('[data-testid="switch-page"]');
      await sw
        .locator('[data-testid="switch-status"]', { hasText: `Switch подключён · ${consoleSerial}` })
        .waitFor({ timeout: 15_000 });
      await sw.locator('.empty-state', { hasText: 'Нажми «Сканировать консоль»' }).waitFor({ timeout: 5000 });
      await sw.locator('[data-action="scan"]').click();
      await page.locator('.toast', { hasText: 'Найдено игр на консоли: 4' }).waitFor({ timeout: 30_000 });
      await expectShown(() => shownSwitchTitles(page), [switchSteam, switchHelper, switchGone], 'titles with saves');
      expectEqual(await entryNames(page, switchHelper), ['Ann', 'Bo', 'BCAT'], `entries of ${switchHelper}`);
      expectEqual(await entryNames(page, switchSteam), ['Ann', 'sd_cache_0000'], `entries of ${switchSteam}`);
      const helperAnn = entryChip(page, switchHelper, 'Ann');
      if (!(await helperAnn.textContent()).includes('2 ф · '))
        throw new Error(`Ann's chip: ${await helperAnn.textContent()}`);
      expectEqual(await entryChip(page, switchHelper, 'BCAT').locator('i').count(), 1, 'shared save data in italics');
      await sw.locator(`tr[data-title="${switchGone}"]`, { hasText: 'игра не установлена' }).waitFor({ timeout: 5000 });
      // The title with a PC save folder offers its transfer emphasised; the
      // Steam game has no save folder, so its button is muted.
      expectEqual(
        await helperAnn.locator('[data-action="transfer"]').evaluate((el) => el.classList.contains('btn-primary')),
        true,
        'transfer button of a title with a PC game',
      );
      expectEqual(
        await entryChip(page, switchSteam, 'Ann')
          .locator('[data-action="transfer"]')
          .evaluate((el) => el.classList.contains('text-muted')),
        true,
        'transfer button of a title without a PC save folder',
      );
      await shot(page, 'switch-scanned');
      await sw.locator('[data-testid="only-with-saves"]').uncheck();
      await expectShown(
        () => shownSwitchTitles(page),
        [switchSteam, switchHelper, switchOnly, switchGone],
        'every title',
      );
      expectEqual(
        await entryChip(page, switchOnly, 'Ann').locator('input[type="checkbox"]').isDisabled(),
        true,
        'the checkbox of the empty profile is off',
      );
      await sw.locator('[data-testid="only-with-saves"]').check();
    },
  ],
  [
    'a backup of the selection lands in ".switch" as a readable archive, and an unchanged second one is skipped',
    async ({ page }) => {
      const sw = page.locator('[data-testid="switch-page"]');
      await sw.locator('[data-select-profile="Ann"]').click();
      const backupButton = sw.locator('[data-action="backup"]');
      await expectShown(() => backupButton.textContent(), 'Забэкапить выбранное (3)', 'backup button');
      await backupButton.click();
      await page.locator('.toast', { hasText: 'Бэкап: создано 3, без изменений 0' }).waitFor({ timeout: 30_000 });
      await sw.locator('[data-testid="switch-backups"] tbody tr').nth(2).waitFor({ timeout: 10_000 });

      const backups = await switchBackups(page);
      expectEqual(
        backups.map((b) => `${b.title} / ${b.profile} / ${b.trigger}`).sort(),
        [`${switchSteam} / Ann / manual`, `${switchHelper} / Ann / manual`, `${switchGone} / Ann / manual`].sort(),
        'console backups',
      );
      const helper = backups.find((b) => b.title === switchHelper);
      const root = `${backupRootWin}\\.switch\\`;
      if (!helper.archivePath.startsWith(root)) throw new Error(`archive outside "${root}": ${helper.archivePath}`);
      expectEqual(
        readZip(hostPath(helper.archivePath)),
        {
          'progress/world.dat': consoleSaves[`${switchHelper}/Ann/progress/world.dat`],
          'slot1.sav': consoleSaves[`${switchHelper}/Ann/slot1.sav`],
        },
        'the archive of Ann',
      );
      const manifest = JSON.parse(readFileSync(hostPath(helper.archivePath).replace(/\.zip$/, '.json'), 'utf8'));
      expectEqual(
        [manifest.platform, manifest.switchTitle, manifest.switchProfile, manifest.switchSerial, manifest.trigger],
        ['switch', switchHelper, 'Ann', consoleSerial, 'manual'],
        'manifest fields',
      );
      await entryChip(page, switchHelper, 'Ann').locator('[title="1 бэкапов"]').waitFor({ timeout: 5000 });
      await shot(page, 'switch-backed-up');

      await sw.locator('[data-select-profile="Ann"]').click();
      await backupButton.click();
      await page.locator('.toast', { hasText: 'Бэкап: создано 0, без изменений 3' }).waitFor({ timeout: 30_000 });
      expectEqual(zipsUnder(hostPath(`${backupRootWin}\\.switch`)).length, 3, 'archives after the unchanged backup');
    },
  ],
  [
    'the backups page shows the console backups beside the PC snapshots',
    async ({ page }) => {
      await page.click('.sidebar [data-page="backups"]');
      const table = page.locator('[data-testid="backups-page"] tbody');
      await table.locator('tr[data-origin="switch"]', { hasText: switchHelper }).waitFor({ timeout: 10_000 });
      await table.locator('tr[data-origin="windows"]', { hasText: helperGame }).first().waitFor({ timeout: 5000 });
      expectEqual(await table.locator('tr[data-origin="switch"]').count(), 3, 'console rows');
      expectEqual(
        await page.locator('[data-testid="backups-page"] [data-filter="switch"]').textContent(),
        'Switch (3)',
        'Switch filter',
      );
      await shot(page, 'backups-page-with-switch');
      await page.click('[data-testid="backups-page"] [data-filter="switch"]');
      await expectShown(() => table.locator('tr[data-origin="windows"]').count(), 0, 'PC rows under the Switch filter');
      await page.click('[data-testid="backups-page"] [data-filter="all"]');
    },
  ],
  [
    'a restore to the console asks first, takes a safety backup and writes the backup onto another profile',
    async ({ page }) => {
      await page.click('.sidebar [data-page="switch"]');
      const sw = page.locator('[data-testid="switch-page"]');
      const row = sw.locator('[data-testid="switch-backups"] tbody tr', { hasText: switchHelper });
      await row.locator('[data-action="restore"]').click();
      const dialog = page.locator('.vt-modal-panel', { hasText: `Восстановление · ${switchHelper} / Ann` });
      await dialog.waitFor({ timeout: 5000 });
      const profile = dialog.locator('[data-testid="profile"]');
      await profile.waitFor({ timeout: 15_000 });
      expectEqual(
        await profile.locator('option').evaluateAll((os) => os.map((o) => o.value)),
        ['Ann', 'Bo', 'BCAT'],
        'profiles offered',
      );
      await profile.selectOption('Bo');
      await dialog.locator('[data-testid="other-profile"]').waitFor({ timeout: 5000 });

      // Asked, and answered no: nothing reaches the console.
      const question = page.locator('.vt-modal-panel', { hasText: 'Восстановить бэкап на консоль?' });
      await dialog.locator('[data-action="run"]').click();
      await question.waitFor({ timeout: 5000 });
      const body = await question.locator('.vt-pre-line').textContent();
      if (!body.includes('в профиль «Bo»') || !body.includes('⚠ Это ДРУГОЙ профиль'))
        throw new Error(`question: ${body}`);
      await shot(page, 'switch-restore-question');
      await question.locator('[data-answer="cancel"]').click();
      await question.waitFor({ state: 'detached', timeout: 5000 });
      expectEqual(await entryFiles(page, switchHelper, 'Bo'), 1, 'files of Bo after the refused restore');

      await dialog.locator('[data-action="run"]').click();
      await question.locator('[data-answer="confirm"]').click();
      await page
        .locator('.toast', { hasText: 'Сейв восстановлен на консоль · профиль Bo' })
        .waitFor({ timeout: 30_000 });
      await dialog.waitFor({ state: 'detached', timeout: 10_000 });
      expectEqual(await entryFiles(page, switchHelper, 'Bo'), 2, 'files of Bo after the restore');
      // The console's own save of Bo was backed up before it was written over.
      const safety = (await switchBackups(page)).filter((b) => b.profile === 'Bo');
      expectEqual(
        safety.map((b) => [b.title, b.trigger]),
        [[switchHelper, 'preRestore']],
        'safety backup of Bo',
      );
      expectEqual(
        readZip(hostPath(safety[0].archivePath)),
        { 'slot1.sav': consoleSaves[`${switchHelper}/Bo/slot1.sav`] },
        'the safety backup of Bo',
      );
      await sw.locator('[data-testid="switch-backups"] tbody tr').nth(3).waitFor({ timeout: 10_000 });
      await shot(page, 'switch-restored');
    },
  ],
  [
    'a PC save written onto the console: the plan, the question and the files on the console',
    async ({ page }) => {
      const sw = page.locator('[data-testid="switch-page"]');
      await sw.locator('[data-action="scan"]').click();
      await page.locator('tr[data-title]').first().waitFor({ timeout: 30_000 });
      await entryChip(page, switchHelper, 'Ann').locator('[data-action="transfer"]').click();
      const dialog = page.locator('.vt-modal-panel', { hasText: `Перенос сейва · ${switchHelper} / Ann` });
      await dialog.waitFor({ timeout: 5000 });
      await dialog.locator('[data-direction="toSwitch"]').click();
      await dialog.locator('[data-testid="write-note"]').waitFor({ timeout: 5000 });
      const folder = await dialog.locator('[data-testid="folder"]').inputValue();
      if (!folder) throw new Error('the only save folder of the game is not chosen');
      await dialog.locator('[data-action="plan"]').click();
      const plan = dialog.locator('[data-testid="plan"]');
      await plan.waitFor({ timeout: 15_000 });
      const planText = await plan.textContent();
      if (!planText.includes('заменить 1, добавить 1') || !planText.includes('не тронем 1 файл на консоли'))
        throw new Error(`plan: ${planText}`);
      await shot(page, 'switch-upload-plan');
      await dialog.locator('[data-action="run"]').click();
      const question = page.locator('.vt-modal-panel', { hasText: 'Записать сейв с ПК на консоль?' });
      await question.waitFor({ timeout: 5000 });
      const body = await question.locator('.vt-pre-line').textContent();
      if (!body.includes('Заменится файлов: 1, добавится: 1. Останется нетронутыми: 1.'))
        throw new Error(`question: ${body}`);
      await question.locator('[data-answer="confirm"]').click();
      await page.locator('.toast', { hasText: 'Сейв записан на консоль' }).waitFor({ timeout: 30_000 });
      await dialog.waitFor({ state: 'detached', timeout: 10_000 });
      expectEqual(await entryFiles(page, switchHelper, 'Ann'), 3, 'files of Ann after the upload');
      // What landed, read back through a backup of the entry.
      const answer = await callFromPage(page, 'BackupSwitchSelection', [[{ title: switchHelper, profile: 'Ann' }]]);
      const made = answer.body?.result?.[0];
      if (!made?.archivePath) throw new Error(`backup after the upload: ${JSON.stringify(answer.body)}`);
      const pc = join(driveC, ...saveFolderRel);
      expectEqual(
        readZip(hostPath(made.archivePath)),
        {
          'progress/world.dat': consoleSaves[`${switchHelper}/Ann/progress/world.dat`],
          'slot1.sav': readFileSync(join(pc, 'slot1.sav'), 'utf8'),
          'slot2.sav': readFileSync(join(pc, 'slot2.sav'), 'utf8'),
        },
        'Ann on the console after the upload',
      );
      await shot(page, 'switch-uploaded');
    },
  ],
  [
    'a console save copied into the PC save folder, and a console backup unpacked there, each after a PC snapshot',
    async ({ page }) => {
      const sw = page.locator('[data-testid="switch-page"]');
      const pc = join(driveC, ...saveFolderRel);
      const before = 'level=4 (changed on the PC)\n';
      writeFileSync(join(pc, 'slot1.sav'), before);
      const onConsole = readZip(
        hostPath(
          (await switchBackups(page)).find((b) => b.profile === 'Ann' && b.title === switchHelper && b.fileCount === 3)
            .archivePath,
        ),
      );

      let snapshots = await helperSnapshots(page);
      await entryChip(page, switchHelper, 'Ann').locator('[data-action="transfer"]').click();
      let dialog = page.locator('.vt-modal-panel', { hasText: `Перенос сейва · ${switchHelper} / Ann` });
      await dialog.waitFor({ timeout: 5000 });
      await dialog.locator('[data-action="run"]').click();
      let question = page.locator('.vt-modal-panel', { hasText: 'Перенести сейв со Switch на ПК?' });
      await question.locator('[data-answer="confirm"]').click();
      await page.locator('.toast', { hasText: 'Перенесено файлов: 3' }).waitFor({ timeout: 30_000 });
      await dialog.waitFor({ state: 'detached', timeout: 10_000 });
      expectEqual(folderText(pc), onConsole, 'the PC save folder after the copy');
      expectEqual(
        await newSnapshotFile(page, snapshots, 'slot1.sav'),
        ['preMigrate', before],
        'the PC snapshot before the copy',
      );
      snapshots = await helperSnapshots(page);

      const bo = (await switchBackups(page)).find((b) => b.profile === 'Bo');
      await sw
        .locator('[data-testid="switch-backups"] tbody tr', { hasText: bo.archivePath })
        .locator('[data-action="restore"]')
        .click();
      dialog = page.locator('.vt-modal-panel', { hasText: `Восстановление · ${switchHelper} / Bo` });
      await dialog.waitFor({ timeout: 5000 });
      await dialog.locator('[data-dest="pc"]').click();
      if (!(await dialog.locator('[data-testid="folder"]').inputValue()))
        throw new Error('the only save folder of the game is not chosen');
      await dialog.locator('[data-action="run"]').click();
      question = page.locator('.vt-modal-panel', { hasText: 'Восстановить бэкап в папку на ПК?' });
      await question.locator('[data-answer="confirm"]').click();
      await page.locator('.toast', { hasText: 'Распаковано файлов: 1' }).waitFor({ timeout: 30_000 });
      await dialog.waitFor({ state: 'detached', timeout: 10_000 });
      expectEqual(
        folderText(pc),
        { ...onConsole, 'slot1.sav': consoleSaves[`${switchHelper}/Bo/slot1.sav`] },
        'the PC save folder after the unpacking',
      );
      expectEqual(
        await newSnapshotFile(page, snapshots, 'slot1.sav'),
        ['preMigrate', onConsole['slot1.sav']],
        'the PC snapshot before the unpacking',
      );
      await shot(page, 'switch-to-pc');
      await page.click('.sidebar [data-page="dashboard"]');
    },
  ],
  [
    'with store cards and a console attached, every desktop page holds its layout at 700, 1024 and 1280 px',
    async ({ page, bridgeIdle }) => checkLayouts(page, bridgeIdle, 'test-build'),
  ],
];

// The streaming-host checks of the test build, after the Switch checks have
// put the helper game in the library.
const hostChecks = streamingChecks({
  expectEqual,
  expectShown,
  shot,
  machine: () => work,
  libraryGame: helperGame,
});

// The console face's settings overlay, on the test build started as the
// session's shell.
const shellChecks = consoleSettingsChecks({ expectEqual, shot, emitToPage });
const asShell = { VT_SHELL_MODE: '1' };

// What a new user meets, on both faces: the desktop ones after the shipped
// program's own checks, the console ones first on the fresh shell page.
checks.push(...desktopWalkChecks({ expectEqual, expectShown, callFromPage, work: () => work }));
shellChecks.unshift(...consoleWalkChecks({ expectEqual, expectShown, emitToPage, callFromPage }));

// The user's place given back when a child closes, on both faces.
checks.push(...desktopPlaceChecks({ expectEqual, callFromPage, openDrawerOf, closeDrawer, gameName: helperGame }));
shellChecks.push(...consolePlaceChecks({ expectEqual, emitToPage }));

// A stand-in for Wine on the PATH of the outcome checks: it notes each call
// in <dir>/calls, and "start <target>" of a target listed in <dir>/failing
// fails as Wine fails a program that lacks a library (c0000135 on standard
// error, the status's low 8 bits as the exit code). Everything else it is
// asked succeeds at once. The folder serves every run of the checks and goes
// when the process ends.
let fakeWineDir = null;
function fakeWine() {
  if (fakeWineDir) return fakeWineDir;
  fakeWineDir = mkdtempSync(join(tmpdir(), 'velmorant-wine-'));
  process.on('exit', () => rmSync(fakeWineDir, { recursive: true, force: true }));
  writeFileSync(
    join(fakeWineDir, 'wine'),
    `#!/bin/sh
dir=$(dirname "$0")
printf '%s\\n' "$*" >> "$dir/calls"
if [ "$1" = start ] && grep -qxF -- "$2" "$dir/failing" 2>/dev/null; then
  echo "0024:err:module:import_dll Library steamclient64.dll not found" >&2
  echo "0024:err:module:LdrInitializeThunk Importing dlls for L\\"$2\\" failed, status c0000135" >&2
  exit 53
fi
exit 0
`,
    { mode: 0o755 },
  );
  return fakeWineDir;
}
const wineCalls = () => {
  const file = join(fakeWine(), 'calls');
  return existsSync(file) ? readFileSync(file, 'utf8').split('\n').filter(Boolean) : [];
};
const failInWine = (...targets) => writeFileSync(join(fakeWine(), 'failing'), targets.map((t) => `${t}\n`).join(''));

// The prefix of the outcome checks: a Windows Steam and GOG Galaxy that
// register their schemes (the fake Wine decides whether they start).
const clientKeys = [
  ['Software\\Classes\\steam', { 'URL Protocol': '' }],
  ['Software\\Classes\\steam\\shell\\open\\command', { '': '"C:\\Steam\\steam.exe" "%1"' }],
  ['Software\\Classes\\goggalaxy', { 'URL Protocol': '' }],
  ['Software\\Classes\\goggalaxy\\shell\\open\\command', { '': '"C:\\GOG Galaxy\\GalaxyClient.exe" "%1"' }],
];
const wineList = 'C:\\windows\\system32\\uninstaller.exe';

// Runs a removal through the launcher way of `name`'s row and returns the
// toast that answers it.
async function removeThroughLauncher(page, name) {
  const dialog = await openRemoveDialog(page, name);
  await dialog.locator('[data-method="launcher"]').click();
  await dialog.locator('[data-method="launcher"].chosen').waitFor({ timeout: 5000 });
  const before = await page.locator('.toast').count();
  await dialog.locator('[data-action="confirm"]').click();
  await page.waitForFunction((n) => document.querySelectorAll('.toast').length > n, before, { timeout: 30_000 });
  const toast = page.locator('.toast').last();
  return { level: await toast.getAttribute('data-level'), text: (await toast.textContent()) ?? '' };
}

// What a user meets on the test build: removals that report what happened,
// the headless folder button, the backups list following its data, and runs
// the program did not start.
const outcomeChecks = [
  [
    'removal through a store client: one that cannot start falls to the program list, GOG opens in the prefix, with nothing to run the answer says so',
    async ({ page }) => {
      await page.click('[data-action="scan"]');
      await page.locator('.toast', { hasText: 'Готово · ' }).waitFor({ timeout: 60_000 });
      mkdirSync(join(driveC, 'windows', 'system32'), { recursive: true });
      writeFileSync(join(driveC, 'windows', 'system32', 'uninstaller.exe'), 'MZ');
      failInWine('steam://uninstall/910001');

      let shown = await removeThroughLauncher(page, steamGame);
      expectEqual(
        shown.text,
        'Steam в префиксе Wine не запустился (Wine не смог запустить steam://uninstall/910001 (код c0000135)). ' +
          'Открыт список программ Wine («Установка и удаление программ») — найдите там игру и удалите.',
        'the answer for a Steam that cannot start',
      );
      expectEqual(wineCalls(), ['start steam://uninstall/910001', `start ${wineList}`], 'what went to Wine');

      shown = await removeThroughLauncher(page, gogGame);
      expectEqual(
        shown.text,
        'Открыт лаунчер — удалите игру в его библиотеке. После этого она пропадёт из списка.',
        'the answer for GOG Galaxy in the prefix',
      );
      expectEqual(wineCalls().slice(2), ['start goggalaxy://'], 'what GOG sent to Wine');

      rmSync(join(driveC, 'windows', 'system32', 'uninstaller.exe'));
      shown = await removeThroughLauncher(page, steamGame);
      expectEqual(shown.level, 'error', 'the level of a removal that could not start');
      expectEqual(
        shown.text,
        'Удаление не началось: Steam в префиксе Wine не запустился (Wine не смог запустить steam://uninstall/910001 ' +
          '(код c0000135)); в префиксе Wine нет списка программ (uninstaller.exe). Установите или почините клиент и ' +
          'повторите — или удалите папку игры вручную.',
        'the answer with nothing to run',
      );
      await shot(page, 'removal-nothing-runs');
      // Both games are still listed: nothing was removed.
      for (const name of [steamGame, gogGame]) await page.locator('.storage-row', { hasText: name }).waitFor();
    },
  ],
  [
    'headless, the drawer\'s "➕ Папка сейва" takes a typed folder, the field focused, and adds it',
    async ({ page }) => {
      const folder = join(driveC, 'Saves', fixtureGame);
      mkdirSync(folder, { recursive: true });
      writeFileSync(join(folder, 'one.sav'), 'one');
      writeFileSync(join(folder, 'two.sav'), 'two');
      await page.click('.sidebar [data-page="dashboard"]');
      await openDrawerOf(page, fixtureGame);
      await page.click('[data-action="add-save"]');
      await page.locator('[data-testid="typed-folder"]').waitFor({ timeout: 5000 });
      await page.waitForFunction(
        () => document.activeElement?.getAttribute('data-testid') === 'typed-folder-path',
        null,
        {
          timeout: 5000,
        },
      );
      // Typed where the focus is: the text lands in the field.
      await page.keyboard.type(folder);
      await page.keyboard.press('Enter');
      await page.locator('.toast', { hasText: 'Папка сейва добавлена' }).waitFor({ timeout: 10_000 });
      await page.locator('[data-testid="typed-folder"]').waitFor({ state: 'detached', timeout: 5000 });
      const { body } = await callFromPage(page, 'ListGames');
      const view = body.result.find((v) => v.game?.name === fixtureGame);
      const want = `Z:${folder.replaceAll('/', '\\')}`;
      if (!(view.saveLocations ?? []).some((l) => l.path === want || l.path === `C:\\Saves\\${fixtureGame}`))
        throw new Error(`no save folder ${want} in ${JSON.stringify(view.saveLocations)}`);
      await closeDrawer(page);
    },
  ],
  [
    'the backups page counts every snapshot made before a removal, without a reload',
    async ({ page }) => {
      await page.click('.sidebar [data-page="backups"]');
      await page.waitForSelector('[data-testid="backups-page"]', { timeout: 10_000 });
      const shownRows = () => page.$$eval('[data-testid="backups-page"] tbody tr[data-origin]', (rows) => rows.length);
      const allLabel = () => page.textContent('[data-testid="backups-page"] [data-filter="all"]');
      const before = await shownRows();
      expectEqual(await allLabel(), `Все (${before})`, 'the count before');
      const { body } = await callFromPage(page, 'ListGames');
      const view = body.result.find((v) => v.game?.name === fixtureGame);
      const inst = (view.installations ?? [])[0];
      const answer = await callFromPage(page, 'RemoveGameInstall', [
        { installationId: inst.id, method: 'delete', backupSaves: true },
      ]);
      if (answer.body?.error) throw new Error(`RemoveGameInstall: ${answer.body.error}`);
      const taken = answer.body.result.snapshotsTaken;
      if (!(taken > 0)) throw new Error(`the removal made no snapshot: ${JSON.stringify(answer.body.result)}`);
      await expectShown(
        async () => [await shownRows(), await allLabel()],
        [before + taken, `Все (${before + taken})`],
        'rows and count after the removal',
        10_000,
      );
    },
  ],
  [
    'a run the program did not start that fails opens no dialog; one failure of its own opens one',
    async ({ page }) => {
      await page.click('.sidebar [data-page="storage"]');
      const outside = {
        gameId: 'g-outside',
        gameName: 'Compound',
        installationId: 'i-out',
        method: 'external',
        startedAt: 1700000000,
        message: 'ended at once',
      };
      await emitToPage(page, 'gamerun:changed', { ...outside, phase: 'failed' });
      await emitToPage(page, 'gamerun:changed', { ...outside, phase: 'exited' });
      await emitToPage(page, 'gamerun:changed', { ...outside, phase: 'failed' });
      await emitToPage(page, 'gamerun:changed', { ...outside, phase: 'exited' });
      const mine = {
        gameId: 'g-mine',
        gameName: 'Своя игра',
        installationId: 'i-mine',
        method: 'direct',
        startedAt: 1700000100,
        message: 'ended at once',
      };
      await emitToPage(page, 'gamerun:changed', { ...mine, phase: 'failed' });
      await emitToPage(page, 'gamerun:changed', { ...mine, phase: 'exited' });
      await emitToPage(page, 'gamerun:changed', { ...mine, phase: 'failed' });
      await page
        .locator('[data-testid="choice-dialog"]', { hasText: '«Своя игра» не запустилась' })
        .waitFor({ timeout: 5000 });
      const titles = await page.$$eval('[data-testid="choice-dialog"]', (els) => els.map((el) => el.textContent));
      expectEqual(titles.length, 1, `failure dialogs shown (${JSON.stringify(titles)})`);
      await shot(page, 'one-failure-dialog');
    },
  ],
];

// Starts `programBin` on a fresh fixture machine, opens its page and runs
// `list`; adds to `counts` and stops the program again. `args` gives the
// program's arguments on that machine and `extraEnv` what its environment
// adds. False when the program did not serve its page.
async function runChecks(programBin, list, counts, args = () => [], extraEnv = {}, { registry = [] } = {}) {
  list = list.filter(([name]) => !only || only.test(name));
  if (list.length === 0) return true;
  const env = { ...makeMachine(registry), ...extraEnv };
  const started = await startProgram(programBin, env, args());
  program = started.child;
  const address = started.address;
  if (!address) return false;

  mkdirSync(outputDir, { recursive: true });
  const context = await launchBrowser(chromiumPath, join(work, 'profile'));
  browser = context;
  const page = context.pages()[0] ?? (await context.newPage());
  const consoleErrors = [];
  page.on('pageerror', (err) => consoleErrors.push(String(err)));
  const calls = {};
  // Bridge calls under way: a page has its content once none is for a while.
  let pending = 0;
  const isCall = (request) => request.url().endsWith('/__bridge/call');
  for (const ended of ['requestfinished', 'requestfailed']) page.on(ended, (request) => isCall(request) && pending--);
  const bridgeIdle = async (timeoutMs = 10_000) => {
    const until = Date.now() + timeoutMs;
    for (let quiet = 0; quiet < 3 && Date.now() < until;) {
      await new Promise((r) => setTimeout(r, 100));
      quiet = pending === 0 ? quiet + 1 : 0;
    }
  };
  page.on('request', (request) => {
    if (!isCall(request)) return;
    pending++;
    try {
      const { method } = JSON.parse(request.postData() ?? '{}');
      calls[method] = (calls[method] ?? 0) + 1;
    } catch {
      // not a bridge call body
    }
  });
  await page.addInitScript(keepEventStreams);
  await page.goto(address);

  // After a failed check: no game left running, and the page loaded afresh
  // (no dialog or drawer of that check left open for the next one).
  const freshPage = async () => {
    await callFromPage(page, 'KillRunningGame').catch(() => {});
    await page.goto('about:blank');
    await page.goto(address);
    await page.waitForSelector('[data-face]', { timeout: 30_000 });
  };
  let fresh = true;
  for (const [name, check] of list) {
    if (!fresh) await freshPage().catch((err) => console.log(`e2e: reloading the page: ${err.message}`));
    fresh = true;
    try {
      await check({ page, calls, context, address, bridgeIdle });
      counts.passed++;
      console.log(`ok    ${name}`);
    } catch (err) {
      if (err instanceof Skip) {
        counts.skipped++;
        console.log(`skip  ${name}: ${err.message}`);
        continue;
      }
      counts.failed++;
      console.log(`FAIL  ${name}: ${err.message}`);
      const file = `e2e-failure-${counts.passed + counts.failed + counts.skipped}.png`;
      await page.screenshot({ path: join(outputDir, file) }).catch(() => {});
      fresh = false;
    }
  }
  if (consoleErrors.length) {
    counts.failed++;
    console.log(`FAIL  the page raised errors:\n  ${consoleErrors.join('\n  ')}`);
  }
  await cleanup();
  return true;
}

// The self-update on the test build: a temporary copy of it is offered
// v0.20.0 by a release host on loopback, the user applies the offer from the
// banner, the copy's file becomes the release's program and the copy restarts
// into it. The release's "program" is a script that notes each start; with no
// display the splash cannot show, so the restart falls back to starting the
// new file two seconds after the old process ended.
const updateTag = 'v0.20.0';
const updateChecks = [
  [
    'the update banner at 700 px puts its buttons under its text, never over it',
    async ({ page }) => {
      await page.waitForSelector('[data-face="desktop"]', { timeout: 15_000 });
      await page.click('.sidebar [data-page="settings"]');
      await page.click('[data-testid="check-update"]');
      const banner = page.locator('[data-testid="update-banner"]');
      await banner.waitFor({ timeout: 10_000 });
      try {
        await page.setViewportSize({ width: 700, height: 800 });
        await nextFrames(page);
        await shot(page, 'update-banner-700px');
        expectEqual(await coveredTexts(page, '[data-testid="update-banner"]'), [], 'texts over each other');
      } finally {
        await page.setViewportSize({ width: 1280, height: 800 });
      }
    },
  ],
  [
    'the update banner applies v0.20.0 to a copy of the test build, which restarts into it',
    async ({ page }) => {
      const { exe, runs, script } = updateCopy;
      await page.waitForSelector('[data-face="desktop"]', { timeout: 15_000 });
      await page.click('.sidebar [data-page="settings"]');
      await page.click('[data-testid="check-update"]');
      const banner = page.locator('[data-testid="update-banner"]');
      await banner.waitFor({ timeout: 10_000 });
      expectEqual(await banner.locator('.update-banner-version').textContent(), updateTag, 'offered version');
      await shot(page, 'update-banner');
      const exited = new Promise((r) => program.once('exit', (code, signal) => r(signal ?? code)));
      await banner.locator('[data-action="apply-update"]').click();
      await page.locator('.toast', { hasText: `Установлена ${updateTag}` }).waitFor({ timeout: 30_000 });
      expectEqual(readFileSync(exe, 'utf8'), script, 'the copy after the update');
      expectEqual(existsSync(join(dirname(exe), '.velmorant.old')), true, 'the old image kept beside it');
      const exit = await Promise.race([exited, new Promise((r) => setTimeout(() => r('still running'), 15_000))]);
      expectEqual(exit, 0, 'the old process after the restart');
      // The splash run of the new file, then its start by the fallback.
      await expectShown(
        () => (existsSync(runs) ? readFileSync(runs, 'utf8').split('\n').slice(0, 2) : []),
        [`--update-splash --pid ${program.pid} --to ${updateTag} --rect 0,0,0,0 --relaunch`, ''],
        'starts of the new program',
        15_000,
      );
    },
  ],
];
let updateCopy = null;

// A release host for `zip` (the archive of this machine's asset name) with
// its checksum list, on loopback; resolves with {server, base}.
async function releaseHost(zip) {
  const { createServer } = await import('node:http');
  const arch = process.arch === 'arm64' ? 'arm64' : 'amd64';
  const asset = `Velmorant-${updateTag}-linux-${arch}.zip`;
  const bytes = readFileSync(zip);
  const sum = createHash('sha256').update(bytes).digest('hex');
  const server = createServer((req, res) => {
    const base = `http://127.0.0.1:${server.address().port}`;
    const files = {
      [`/o/r/releases/download/${updateTag}/${asset}`]: bytes,
      [`/o/r/releases/download/${updateTag}/checksums.txt`]: `${sum}  ${asset}\n`,
    };
    if (req.url === '/o/r/releases/latest') {
      res.writeHead(302, { Location: `${base}/o/r/releases/tag/${updateTag}` }).end();
    } else if (files[req.url] !== undefined) {
      res.writeHead(200, { 'Content-Type': 'application/octet-stream' }).end(files[req.url]);
    } else {
      res.writeHead(404).end();
    }
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { server, base: `http://127.0.0.1:${server.address().port}` };
}

async function runUpdateChecks(counts) {
  const { copyFileSync, chmodSync } = await import('node:fs');
  const dir = mkdtempSync(join(tmpdir(), 'velmorant-update-'));
  let host = null;
  try {
    const exe = join(dir, 'app', 'velmorant');
    mkdirSync(dirname(exe));
    copyFileSync(testBin, exe);
    chmodSync(exe, 0o755);
    const runs = join(dir, 'runs.txt');
    const script = '#!/bin/sh\nprintf "%s\\n" "$*" >> "$VELMORANT_E2E_RUNS"\n';
    mkdirSync(join(dir, 'release'));
    writeFileSync(join(dir, 'release', 'velmorant'), script, { mode: 0o755 });
    execFileSync('zip', ['-q', '-j', join(dir, 'release.zip'), join(dir, 'release', 'velmorant')]);
    host = await releaseHost(join(dir, 'release.zip'));
    updateCopy = { exe, runs, script };
    process.env.VELMORANT_E2E_RELEASES = host.base;
    process.env.VELMORANT_E2E_RUNS = runs;
    if (!(await runChecks(exe, updateChecks, counts))) {
      console.log(`FAIL  the copy of the test build ${exe} does not serve the page`);
      counts.failed++;
    }
  } finally {
    delete process.env.VELMORANT_E2E_RELEASES;
    delete process.env.VELMORANT_E2E_RUNS;
    host?.server.close();
    rmSync(dir, { recursive: true, force: true });
  }
}

async function main() {
  const watchdog = setTimeout(async () => {
    console.error(`e2e: the run took longer than ${wholeRunTimeoutMs / 1000} s`);
    await finish(0, 1, 0);
  }, wholeRunTimeoutMs);
  watchdog.unref();

  if (!bin) await skipRun('VELMORANT_BIN is not set');
  if (!existsSync(bin)) await skipRun(`${bin} does not exist`);
  if (!existsSync(chromiumPath)) await skipRun(`no chromium at ${chromiumPath}`);

  const counts = { passed: 0, failed: 0, skipped: 0 };
  if (!(await runChecks(bin, checks, counts))) await skipRun('the program does not serve the page yet');

  if (!existsSync(testBin)) {
    if (required) {
      console.log(`FAIL  the test build: ${testBin} does not exist`);
      counts.failed++;
    } else {
      console.log(`skip  the store and Switch checks: ${testBin} does not exist`);
      counts.skipped += storeChecks.length + switchChecks.length + hostChecks.length + shellChecks.length;
    }
  } else if (
    !(await runChecks(testBin, [...storeChecks, ...switchChecks, ...hostChecks], counts, () => [
      `--console=${consoleScriptPath()}`,
    ]))
  ) {
    console.log(`FAIL  the test build ${testBin} does not serve the page`);
    counts.failed++;
  } else if (!(await runChecks(testBin, shellChecks, counts, () => [], asShell))) {
    console.log(`FAIL  the test build ${testBin} as the shell does not serve the page`);
    counts.failed++;
  }
  if (
    existsSync(testBin) &&
    !(await runChecks(
      testBin,
      outcomeChecks,
      counts,
      () => [],
      { PATH: `${fakeWine()}:${process.env.PATH}` },
      { registry: clientKeys },
    ))
  ) {
    console.log(`FAIL  the test build ${testBin} with the client prefix does not serve the page`);
    counts.failed++;
  }
  if (existsSync(testBin) && (!only || updateChecks.some(([name]) => only.test(name)))) await runUpdateChecks(counts);
  await finish(counts.passed, counts.failed, counts.skipped);
}

main().catch(async (err) => {
  console.error(`e2e: ${err.stack ?? err}`);
  await finish(0, 1, 0);
});
