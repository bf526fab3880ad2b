#!/usr/bin/env node
// Browser checks of the console face in headless chromium against the
// stand-in program of standin.mjs (the built page, scripted answers, a power
// journal instead of real power actions): the start-up monitor and audio
// pickers, the scale at two window sizes, the carousel's one-transform step,
// a reboot confirmed with the pad alone, the update dialog taking the A over
// an open overlay, and a screenshot of every screen in test-output/.
// Run after `npm run build`; ends with "N passed, M failed".

import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser } from './program.mjs';
import { startStandIn } from './standin.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const outputDir = resolve(here, '..', '..', 'test-output');
const chromiumPath = process.env.VELMORANT_CHROMIUM || '/usr/bin/chromium';

const game = (i, extra = {}) => ({
  game: {
    id: `g${i}`,
    name: `Game ${String(i).padStart(2, '0')}`,
    lastPlayedAt: 1_700_000_000 - i * 60,
    coverPath: `c${i}.png`,
    totalPlaySeconds: 3600 + i,
  },
  installed: true,
  installations: [{ id: `i${i}`, source: i % 2 ? 'steam' : 'gog', rootPath: `C:\\Games\\${i}` }],
  snapshots: [],
  ...extra,
});
const games = Array.from({ length: 30 }, (_, i) => game(i + 1));
games[0].snapshots = [{ id: 's1', archivePath: 'C:\\Backups\\g1\\a.zip', createdAt: 1_700_000_000, trigger: 'manual' }];

let passed = 0;
let failed = 0;
async function check(name, body) {
  try {
    await body();
    passed++;
    console.log(`ok   ${name}`);
  } catch (err) {
    failed++;
    console.log(`FAIL ${name}\n     ${err?.stack ?? err}`);
  }
}
function expectEqual(actual, expected, what) {
  const a = JSON.stringify(actual);
  const e = JSON.stringify(expected);
  if (a !== e) throw new Error(`${what}: got ${a}, want ${e}`);
}

const profile = mkdtempSync(join(tmpdir(), 'vt-console-e2e-'));
mkdirSync(outputDir, { recursive: true });
const browser = await launchBrowser(chromiumPath, profile);
const shot = (page, name) => page.screenshot({ path: join(outputDir, `console-${name}.png`) });

// A fresh page on a fresh stand-in; `clock` installs the page's fake clock
// (the screens' throttles and timers then move only by `page.clock.runFor`).
async function open({ answers = {}, clock = false, size = { width: 1280, height: 720 } } = {}) {
  const standIn = await startStandIn({ answers: { ListGames: () => games, ...answers } });
  const page = await browser.newPage();
  await page.setViewportSize(size);
  if (clock) await page.clock.install();
  await page.goto(standIn.url);
  await page.waitForFunction(() => document.querySelector('[data-face="console"]'));
  await page.waitForFunction(() =>
    document.querySelector('[data-testid="monitor-picker"], [data-testid="audio-picker"]'),
  );
  const pad = (button) => standIn.emit('controller:button', { button });
  const nav = (dir) => standIn.emit('controller:nav', { dir });
  const gone = (id) => page.waitForFunction((t) => !document.querySelector(`[data-testid="${t}"]`), id);
  const shown = (id) => page.waitForSelector(`[data-testid="${id}"]`);
  // Skips the start-up monitor pick and closes the audio picker after it.
  const skipPickers = async () => {
    await shown('monitor-picker');
    pad('b');
    await shown('audio-picker');
    pad('b');
    await gone('audio-picker');
  };
  const close = async () => {
    await page.close();
    await standIn.close();
  };
  return { page, standIn, pad, nav, shown, gone, skipPickers, close };
}

await check('two monitors: the picker on both, then the audio picker', async () => {
  const t = await open();
  try {
    expectEqual(await t.page.locator('[data-copy]').count(), 2, 'copies');
    await shot(t.page, 'monitor-picker');
    t.pad('a');
    await t.shown('audio-picker');
    expectEqual(t.standIn.callsOf('FinishMonitorPick'), [['\\\\.\\DISPLAY1']], 'finish');
    await shot(t.page, 'audio-picker');
    t.pad('b');
    await t.gone('audio-picker');
    await t.page.waitForFunction(() => document.querySelector('[data-testid="hero-title"]')?.textContent === 'Game 01');
    await shot(t.page, 'main');
  } finally {
    await t.close();
  }
});

await check('the scale follows the window: 1280 × 720 and 3840 × 2160', async () => {
  const t = await open();
  try {
    const rootPx = () => t.page.evaluate(() => parseFloat(document.documentElement.style.fontSize));
    expectEqual(Math.round((await rootPx()) * 1000), Math.round(16 * (1280 / 1920) * 1000), 'at 1280 × 720');
    await t.page.setViewportSize({ width: 3840, height: 2160 });
    await t.page.waitForFunction(() => document.documentElement.style.fontSize === '32px');
    const tile = await t.page.evaluate(
      () => document.querySelector('.console-tile.active').getBoundingClientRect().width,
    );
    expectEqual(Math.round(tile), 440, 'active tile width at scale 2');
  } finally {
    await t.close();
  }
});

await check('a carousel step moves the whole row by one transform', async () => {
  const t = await open();
  try {
    await t.skipPickers();
    const row = () => t.page.evaluate(() => document.querySelector('[data-testid="carousel-row"]').style.transform);
    expectEqual(await row(), 'translate3d(5rem, 0px, 0px)', 'before');
    t.nav('right');
    await t.page.waitForFunction(() => document.querySelector('[data-testid="hero-title"]')?.textContent === 'Game 02');
    expectEqual(await row(), 'translate3d(-6.5rem, 0px, 0px)', 'after one step');
  } finally {
    await t.close();
  }
});

await check('a reboot confirmed with the pad alone', async () => {
  const t = await open({ clock: true });
  try {
    await t.skipPickers();
    t.pad('start');
    await t.shown('power-menu');
    await shot(t.page, 'power-menu');
    for (let i = 0; i < 2; i++) {
      await t.page.clock.runFor(150);
      t.nav('right');
      await t.page.waitForSelector(`[data-card="${['sleep', 'reboot'][i]}"][data-selected="true"]`);
    }
    t.pad('a');
    await t.page.waitForSelector('.vt-modal-panel [data-answer="confirm"]');
    await shot(t.page, 'reboot-confirm');
    t.pad('a');
    await t.gone('power-menu');
    expectEqual(t.standIn.journal, ['restore monitors', 'reboot'], 'power journal');
  } finally {
    await t.close();
  }
});

await check('the update dialog over an open overlay takes the A alone', async () => {
  const t = await open({ answers: { ShowItemInFolder: () => null } });
  try {
    await t.skipPickers();
    await t.page.click('[data-corner="backups"]');
    await t.page.waitForSelector('[data-testid="console-backups"] [data-row="0"]');
    await shot(t.page, 'backups');
    t.standIn.emit('update:available', {
      available: true,
      latestVersion: 'v0.20.0',
      currentVersion: 'v0.19.11',
      assetSize: 1572864,
      releaseNotes: 'Faster scans.\nConsole face.',
    });
    await t.shown('update-dialog');
    await shot(t.page, 'update-dialog');
    t.pad('a');
    await t.page.waitForFunction(() => document.querySelector('[data-card="apply"]')?.textContent.includes('Готово'));
    expectEqual(t.standIn.callsOf('ApplyUpdate').length, 1, 'apply');
    expectEqual(t.standIn.callsOf('ShowItemInFolder'), [], 'the overlay beneath');
  } finally {
    await t.close();
  }
});

await check('every other screen', async () => {
  const t = await open();
  try {
    await t.skipPickers();
    const screens = [
      ['devices', 'devices-menu'],
      ['library', 'console-stores'],
      ['switch', 'console-switch'],
      ['storage', 'console-storage'],
    ];
    for (const [corner, id] of screens) {
      await t.page.click(`[data-corner="${corner}"]`);
      await t.shown(id);
      await shot(t.page, id);
      await t.page.keyboard.press('Escape');
      await t.gone(id);
    }
    for (const [card, id] of [
      ['volume', 'volume-overlay'],
      ['bluetooth', 'bluetooth-picker'],
    ]) {
      await t.page.click('[data-corner="devices"]');
      await t.page.click(`[data-card="${card}"]`);
      await t.shown(id);
      await t.page.waitForFunction(() => !document.body.textContent.includes('Загружаю список…'));
      await shot(t.page, id);
      await t.page.keyboard.press('Escape');
      await t.gone(id);
    }
    await t.page.click('[data-corner="settings"]');
    await t.shown('console-settings');
    await shot(t.page, 'settings');
    await t.page.keyboard.press('Escape');
    await t.gone('console-settings');
    await t.page.click('[data-action="details"]');
    await t.page.waitForSelector('.drawer-panel');
    await shot(t.page, 'details');
  } finally {
    await t.close();
  }
});

await browser.close();
rmSync(profile, { recursive: true, force: true });
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed > 0 ? 1 : 0);
