#!/usr/bin/env node
// Browser checks of the console face on the test build running as the
// session's shell (VT_SHELL_MODE=1) on its fake machine (app/e2e/machine.h:
// two monitors, a sound server, one pad fed through a FIFO, and power, file
// manager and update restarts that only write a journal). Each check opens a
// fresh page, so the face starts with its monitor pick each time. Covers the
// start-up pickers on two monitors, the update dialog over an open overlay,
// a reboot confirmed with the pad alone, and a screenshot of every screen in
// test-output/ (shell-*.png). Needs the built page inside the test build
// ($VELMORANT_E2E_BIN, else build/dev/app/e2e/velmorant-e2e); ends with
// "N passed, M failed".

import {
  closeSync,
  mkdirSync,
  mkdtempSync,
  openSync,
  readFileSync,
  rmSync,
  truncateSync,
  watch,
  writeFileSync,
  writeSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { bareMachine, launchBrowser, startProgram, stopProgram } from './program.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, '..', '..');
const outputDir = join(root, 'test-output');
const testBin = process.env.VELMORANT_E2E_BIN || join(root, 'build', 'dev', 'app', 'e2e', 'velmorant-e2e');
const chromiumPath = process.env.VELMORANT_CHROMIUM || '/usr/bin/chromium';

// The machine's games: standalone ones the drive scan finds under C:\Games
// (sparse 30 MiB executables), the first with a save folder and a snapshot.
const games = ['Starlight Voyager', 'Tidal Forge', 'Lantern Reach', 'Copper Tides', 'Quiet Archive'];
const saveFolder = ['users', 'player', 'Saved Games', games[0]];

let passed = 0;
let failed = 0;
function expectEqual(actual, expected, what) {
  const a = JSON.stringify(actual);
  const e = JSON.stringify(expected);
  if (a !== e) throw new Error(`${what}: got ${a}, want ${e}`);
}

const work = mkdtempSync(join(tmpdir(), 'vt-shell-e2e-'));
const { prefix, env } = bareMachine(work);
const driveC = join(prefix, 'drive_c');
for (const name of games) {
  const exe = join(driveC, 'Games', name, `${name}.exe`);
  mkdirSync(dirname(exe), { recursive: true });
  writeFileSync(exe, 'MZ');
  truncateSync(exe, 30 * 1024 * 1024);
}
mkdirSync(join(driveC, ...saveFolder), { recursive: true });
writeFileSync(join(driveC, ...saveFolder, 'slot1.sav'), 'level=3\n');
const machine = join(work, 'machine');
mkdirSync(machine);
mkdirSync(outputDir, { recursive: true });
env.VT_SHELL_MODE = '1';

let program = null;
let browser = null;
let padFd = null;
async function finish() {
  await browser?.close().catch(() => {});
  await stopProgram(program);
  if (padFd !== null) closeSync(padFd);
  rmSync(work, { recursive: true, force: true });
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed > 0 ? 1 : 0);
}

// A run that hangs fails with what it printed so far, instead of running on.
const wholeRunTimeoutMs = 600_000;
setTimeout(async () => {
  console.log(`FAIL  the run took longer than ${wholeRunTimeoutMs / 1000} s`);
  failed++;
  await finish();
}, wholeRunTimeoutMs).unref();

const begun = Date.now();
const started = await startProgram(testBin, env, [`--fake-machine=${machine}`]);
program = started.child;
const address = started.address;
if (!address) {
  console.log(`FAIL  the test build ${testBin} does not serve the page`);
  failed++;
  await finish();
}
console.log(`e2e: the program served its page after ${((Date.now() - begun) / 1000).toFixed(1)} s`);
const origin = new URL(address).origin;
const token = new URLSearchParams(new URL(address).hash.slice(1)).get('token');

// A bound operation called the way the page calls it; its result, or an
// error with the program's answer.
async function call(method, ...args) {
  const res = await fetch(`${origin}/__bridge/call`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Velmorant-Token': token },
    body: JSON.stringify({ method, args }),
  });
  const body = await res.json();
  if (body.error) throw new Error(`${method}: ${body.error}`);
  return body.result;
}

// The machine before the first page: the scanned games and a snapshot of
// the first one's saves.
try {
  await call('ScanLibrary');
  const listed = await call('ListGames');
  const first = listed.find((v) => v.game.name === games[0]);
  if (!first) throw new Error(`the scan found no "${games[0]}": ${JSON.stringify(listed.map((v) => v.game.name))}`);
  await call('AddManualSaveLocation', first.game.id, `C:\\${saveFolder.join('\\')}`);
  await call('BackupGame', first.game.id);
} catch (err) {
  console.log(`FAIL  the machine's games and snapshot: ${err.message}`);
  failed++;
  await finish();
}

console.log(`e2e: the machine was ready after ${((Date.now() - begun) / 1000).toFixed(1)} s`);
padFd = openSync(join(machine, 'pad'), 'w');
const pad = (word) => writeSync(padFd, `${word}\n`);
const journal = () => {
  try {
    return readFileSync(join(machine, 'journal'), 'utf8').split('\n').filter(Boolean);
  } catch (err) {
    if (err.code === 'ENOENT') return [];
    throw err;
  }
};
const journalSince = (mark) => journal().slice(mark);
// Resolves with the journal once `done(lines)` holds, looking again at every
// change of the machine folder.
function journalUntil(done) {
  return new Promise((resolvePromise, reject) => {
    const watcher = watch(machine);
    const look = () => {
      try {
        const lines = journal();
        if (!done(lines)) return;
        watcher.close();
        resolvePromise(lines);
      } catch (err) {
        watcher.close();
        reject(err);
      }
    };
    watcher.on('change', look);
    look();
  });
}

browser = await launchBrowser(chromiumPath, join(work, 'profile'));
const shot = (page, name) => page.screenshot({ path: join(outputDir, `shell-${name}.png`) });

// A bridge call's answer, waited for from before the action that makes it.
const answerOf = (page, method) =>
  page.waitForResponse((r) => {
    if (!r.url().endsWith('/__bridge/call')) return false;
    try {
      return JSON.parse(r.request().postData() ?? '{}').method === method;
    } catch {
      return false;
    }
  });

// A fresh page the size of the primary monitor (or `size`) showing the
// console face's monitor picker; `clock` installs the page's clock, so that
// throttles can be stepped past; `init` runs in the page before its scripts.
async function open({ clock = false, size = { width: 1280, height: 720 }, init = null } = {}) {
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (err) => errors.push(String(err)));
  await page.setViewportSize(size);
  if (clock) await page.clock.install();
  if (init) await page.addInitScript(init);
  await page.goto(address);
  // A screen is shown once its element is there and the page has drawn a
  // frame and run the tasks that frame queued: the screen's pad and key
  // handlers, attached by its effects, are then in place.
  const ready = async (selector) => {
    await page.waitForSelector(selector);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));
  };
  const shown = (id) => ready(`[data-testid="${id}"]`);
  await page.waitForSelector('[data-face="console"]');
  await shown('monitor-picker');
  const gone = (id) => page.waitForFunction((t) => !document.querySelector(`[data-testid="${t}"]`), id);
  // Keeps HDMI-1 (the selection starts on the primary); the start opens no
  // other picker after it.
  const pickHdmi = async () => {
    pad('a');
    await gone('monitor-picker');
  };
  const close = async () => {
    await page.close();
    if (errors.length) throw new Error(`the page raised errors:\n  ${errors.join('\n  ')}`);
  };
  return { page, ready, shown, gone, pickHdmi, close };
}

async function check(name, body) {
  const start = Date.now();
  try {
    await body();
    passed++;
    console.log(`ok    ${name} (${((Date.now() - start) / 1000).toFixed(1)} s)`);
  } catch (err) {
    failed++;
    console.log(`FAIL  ${name}\n      ${err?.stack ?? err}`);
  }
}

await check(
  'two monitors: the picker on each, the pad keeps one, and the audio picker opens from the devices menu',
  async () => {
    const t = await open();
    const mark = journal().length;
    try {
      expectEqual(await t.page.locator('[data-copy]').count(), 2, 'copies');
      await t.page.waitForSelector('[data-copy="HDMI-1"] [data-monitor="HDMI-1"][data-selected="true"]');
      await shot(t.page, 'monitor-picker');
      const finished = answerOf(t.page, 'FinishMonitorPick');
      pad('a');
      await finished;
      await t.gone('monitor-picker');
      await t.page.waitForFunction(() => document.querySelector('[data-testid="hero-title"]')?.textContent);
      expectEqual(await t.page.locator('[data-testid="audio-picker"]').count(), 0, 'a picker after the start');
      pad('back');
      await t.shown('devices-menu');
      pad('right');
      await t.page.waitForSelector('[data-testid="devices-menu"] [data-card="audio"][data-selected="true"]');
      pad('a');
      await t.shown('audio-picker');
      expectEqual(journalSince(mark)[0], 'make-sole HDMI-1', 'journal');
      await t.page.locator('[data-testid="audio-picker"]', { hasText: 'USB headset' }).waitFor();
      await shot(t.page, 'audio-picker');
      pad('b');
      await t.gone('audio-picker');
      await t.page.waitForSelector('[data-testid="devices-menu"] [data-card="audio"][data-selected="true"]');
      pad('b');
      await t.gone('devices-menu');
      await t.page.waitForFunction(() => document.querySelector('[data-testid="hero-title"]')?.textContent);
      await shot(t.page, 'main');
    } finally {
      await t.close();
    }
  },
);

await check('the scale follows the window: 1280 × 720 and 3840 × 2160', async () => {
  const t = await open();
  try {
    const rootPx = () => t.page.evaluate(() => parseFloat(document.documentElement.style.fontSize));
    expectEqual(Math.round((await rootPx()) * 1000), Math.round(16 * (1280 / 1920) * 1000), 'at 1280 × 720');
    await t.page.setViewportSize({ width: 3840, height: 2160 });
    await t.page.waitForFunction(() => document.documentElement.style.fontSize === '32px');
    await t.pickHdmi();
    const tile = await t.page.evaluate(
      () => document.querySelector('.console-tile.active').getBoundingClientRect().width,
    );
    expectEqual(Math.round(tile), 440, 'active tile width at scale 2');
  } finally {
    await t.close();
  }
});

await check('a carousel step with the pad moves the whole row by one transform', async () => {
  const t = await open();
  try {
    await t.pickHdmi();
    const hero = () => t.page.evaluate(() => document.querySelector('[data-testid="hero-title"]')?.textContent);
    const row = () => t.page.evaluate(() => document.querySelector('[data-testid="carousel-row"]').style.transform);
    const firstTitle = await hero();
    expectEqual(await row(), 'translate3d(5rem, 0px, 0px)', 'before');
    pad('right');
    await t.page.waitForFunction((was) => {
      const now = document.querySelector('[data-testid="hero-title"]')?.textContent;
      return now && now !== was;
    }, firstTitle);
    expectEqual(await row(), 'translate3d(-6.5rem, 0px, 0px)', 'after one step');
  } finally {
    await t.close();
  }
});

await check('every other screen', async () => {
  const t = await open();
  try {
    await t.pickHdmi();
    for (const [corner, id] of [
      ['devices', 'devices-menu'],
      ['library', 'console-stores'],
      ['switch', 'console-switch'],
      ['storage', 'console-storage'],
    ]) {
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
      // Back on the devices menu, on the card that opened it.
      await t.page.waitForSelector(`[data-testid="devices-menu"] [data-card="${card}"][data-selected="true"]`);
      await t.page.keyboard.press('Escape');
      await t.gone('devices-menu');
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

// The characters of the visible text under `root` that no font of this
// machine draws: each is drawn on a canvas in its element's font and compared
// with a code point that no font has (drawn as the missing-glyph box).
const missingGlyphs = (page, root = '[data-face="console"]') =>
  page.evaluate((sel) => {
    const canvas = document.createElement('canvas');
    canvas.width = 48;
    canvas.height = 48;
    const ctx = canvas.getContext('2d', { willReadFrequently: true });
    const draw = (ch, font) => {
      ctx.clearRect(0, 0, 48, 48);
      ctx.font = font;
      ctx.fillStyle = '#fff';
      ctx.textBaseline = 'top';
      ctx.fillText(ch, 4, 4);
      return ctx.getImageData(0, 0, 48, 48).data.join(',');
    };
    const boxes = new Map();
    const missing = new Set();
    const texts = document.createTreeWalker(document.querySelector(sel), NodeFilter.SHOW_TEXT);
    for (let n = texts.nextNode(); n; n = texts.nextNode()) {
      const el = n.parentElement;
      if (!el || el.getClientRects().length === 0) continue;
      const font = `32px ${getComputedStyle(el).fontFamily}`;
      if (!boxes.has(font)) boxes.set(font, draw('\u{10FFFD}', font));
      for (const ch of n.textContent) if (!/\s/u.test(ch) && draw(ch, font) === boxes.get(font)) missing.add(ch);
    }
    return [...missing];
  }, root);

await check(
  "every text of the main screen, the power menu and the devices menu draws with this machine's fonts",
  async () => {
    const t = await open();
    try {
      // The check itself finds the symbols this machine's fonts lack.
      await t.page.evaluate(() => {
        const probe = document.createElement('span');
        probe.id = 'glyph-probe';
        probe.textContent = '\u23fb \u24d8 A';
        document.body.append(probe);
      });
      expectEqual(await missingGlyphs(t.page, '#glyph-probe'), ['\u23fb', '\u24d8'], 'probe');
      await t.page.evaluate(() => document.getElementById('glyph-probe').remove());
      await t.pickHdmi();
      await t.page.waitForFunction(() => document.querySelector('[data-testid="hero-title"]')?.textContent);
      expectEqual(await missingGlyphs(t.page), [], 'main screen');
      const power = t.page.locator('[data-corner="power"]');
      expectEqual(await power.getAttribute('aria-label'), 'Питание (Start на геймпаде)', 'power button name');
      pad('start');
      await t.shown('power-menu');
      expectEqual(await missingGlyphs(t.page), [], 'power menu');
      await t.page.keyboard.press('Escape');
      await t.gone('power-menu');
      pad('back');
      await t.shown('devices-menu');
      expectEqual(await missingGlyphs(t.page), [], 'devices menu');
      await shot(t.page, 'devices-menu-texts');
    } finally {
      await t.close();
    }
  },
);

await check('the settings overlay at 1280 × 800: arrow keys walk it, one focus mark, no text under 11 px', async () => {
  const t = await open({ size: { width: 1280, height: 800 } });
  try {
    await t.pickHdmi();
    await t.page.keyboard.press(',');
    await t.page.waitForSelector('[data-testid="console-settings"] [data-vt-focused="true"]');
    const marked = () =>
      t.page.$$eval('[data-vt-focused="true"]', (els) => els.map((el) => el.dataset.testid || el.textContent.trim()));
    expectEqual(await marked(), ['settings-scan'], 'first focus');
    for (let i = 0; i < 3; i++) await t.page.keyboard.press('ArrowDown');
    expectEqual(await marked(), ['reconcile'], 'after three arrow presses');
    await t.page.keyboard.press('Tab');
    expectEqual((await marked()).length, 1, 'marks after Tab');
    // The smallest text: its font size times the zoom of every box it sits in.
    const [smallest, where] = await t.page.$$eval('[data-testid="console-settings"] *', (els) => {
      let least = [Infinity, ''];
      for (const el of els) {
        if (!el.getClientRects().length) continue;
        if (![...el.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim())) continue;
        let zoom = 1;
        for (let a = el; a; a = a.parentElement) zoom *= parseFloat(getComputedStyle(a).zoom) || 1;
        const px = parseFloat(getComputedStyle(el).fontSize) * zoom;
        if (px < least[0]) least = [px, el.textContent.trim().slice(0, 40)];
      }
      return least;
    });
    if (smallest < 11) throw new Error(`the smallest text is ${smallest} px: "${where}"`);
    await shot(t.page, 'settings-1280x800');
  } finally {
    await t.close();
  }
});

await check('a reboot confirmed with the pad alone puts the monitors back first', async () => {
  const t = await open({ clock: true });
  try {
    await t.pickHdmi();
    pad('start');
    await t.shown('power-menu');
    await shot(t.page, 'power-menu');
    for (const card of ['sleep', 'reboot']) {
      await t.page.clock.runFor(150); // past the menu's move throttle
      pad('right');
      await t.ready(`[data-card="${card}"][data-selected="true"]`);
    }
    pad('a');
    await t.ready('.vt-modal-panel [data-answer="confirm"]');
    await shot(t.page, 'reboot-confirm');
    const rebooted = answerOf(t.page, 'RebootWorkstation');
    pad('a');
    await rebooted;
    await t.gone('power-menu');
    const lines = journal();
    const at = lines.indexOf('reboot');
    expectEqual(lines.slice(at - 1, at + 1), ['restore HDMI-1,DP-1', 'reboot'], 'journal');
  } finally {
    await t.close();
  }
});

await check('the console stores overlay shows every card at one size', async () => {
  const t = await open();
  try {
    await t.pickHdmi();
    await t.page.click('[data-corner="library"]');
    await t.page.waitForSelector('[data-testid="console-stores"] .store-card');
    await shot(t.page, 'console-stores-cards');
    const sizes = await t.page.$$eval('[data-testid="console-stores"] .store-card', (cards) =>
      cards.map((c) => {
        const r = c.getBoundingClientRect();
        return `${Math.round(r.width)}×${Math.round(r.height)}`;
      }),
    );
    if (sizes.length < 2) throw new Error(`cards: ${JSON.stringify(sizes)}`);
    expectEqual([...new Set(sizes)], [sizes[0]], 'card sizes');
  } finally {
    await t.close();
  }
});

await check('the backups overlay writes its dates in the interface language', async () => {
  await call('SetLanguage', 'ru');
  const t = await open();
  try {
    await t.pickHdmi();
    await t.page.click('[data-corner="backups"]');
    const when = t.page.locator('[data-testid="console-backups"] [data-row="0"] span:nth-child(2)');
    await when.waitFor();
    await shot(t.page, 'backups-ru');
    const text = await when.textContent();
    if (!/^\d\d\.\d\d\.\d{4}, \d\d:\d\d:\d\d$/.test(text)) throw new Error(`the date reads "${text}"`);
  } finally {
    await t.close();
    await call('SetLanguage', '');
  }
});

// In the page before its scripts: notes the name of every event the
// program's stream delivers (window.__vtHeard) and of every bridge call the
// page makes (window.__vtCalls), so a check knows the page has heard an
// event and sees at once which calls its timers made.
function noteEventsAndCalls() {
  window.__vtHeard = [];
  window.__vtCalls = [];
  const Native = window.EventSource;
  window.EventSource = class extends Native {
    constructor(...args) {
      super(...args);
      // Added before the page's own handler, which runs in the same dispatch.
      this.addEventListener('message', (ev) => {
        try {
          window.__vtHeard.push(JSON.parse(ev.data).name);
        } catch {
          window.__vtHeard.push('?');
        }
      });
    }
  };
  const fetchOf = window.fetch.bind(window);
  window.fetch = (url, init) => {
    if (String(url).endsWith('/__bridge/call')) {
      try {
        window.__vtCalls.push(JSON.parse(init.body).method);
      } catch {
        window.__vtCalls.push('?');
      }
    }
    return fetchOf(url, init);
  };
}

// One round of the display watch's poll (app/e2e/machine.h): resolves once
// the round has ended, with the layout it left as the journal noted it.
async function pollDisplays() {
  const mark = journal().length;
  writeFileSync(join(machine, 'display-watch'), 'poll\n');
  const lines = await journalUntil((all) => all.slice(mark).some((l) => l.startsWith('watched ')));
  return lines.slice(mark).find((l) => l.startsWith('watched '));
}

await check('a monitor pick skipped with B stays skipped and leaves the power menu its B', async () => {
  const t = await open({ clock: true, init: noteEventsAndCalls });
  // The monitor calls the page made after the first `mark` calls.
  const monitorCallsSince = async (mark) =>
    (await t.page.evaluate(() => window.__vtCalls)).slice(mark).filter((m) => m.includes('Monitor'));
  try {
    // An earlier choice: HDMI-1 alone. The watch, which has not listed
    // before, remembers that layout.
    await t.pickHdmi();
    expectEqual(await pollDisplays(), 'watched HDMI-1', 'the layout the watch remembers');
    // Past the time in which the page asserts that choice again.
    await t.page.clock.runFor(31_000);

    // A new pick from the devices menu's "Монитор": its prepare puts the
    // full layout back; B skips it.
    pad('back');
    await t.shown('devices-menu');
    const prepared = answerOf(t.page, 'PrepareMonitorPick');
    pad('a');
    await prepared;
    await t.shown('monitor-picker');
    const cancelled = answerOf(t.page, 'CancelMonitorPick');
    pad('b');
    await cancelled;
    await t.gone('monitor-picker');
    // The devices menu is back on "Монитор"; its own B closes it.
    await t.page.waitForSelector('[data-testid="devices-menu"] [data-card="monitor"][data-selected="true"]');
    pad('b');
    await t.gone('devices-menu');
    const calls = (await t.page.evaluate(() => window.__vtCalls)).length;
    const journalMark = journal().length;

    // The watch's next poll sees the full layout and reports it; the page
    // hears it while the power menu is up, and its delay then passes.
    const heard = await t.page.evaluate(() => window.__vtHeard.filter((n) => n === 'display:changed').length);
    expectEqual(await pollDisplays(), 'watched HDMI-1,DP-1', 'the layout the watch saw');
    await t.page.waitForFunction(
      (n) => window.__vtHeard.filter((name) => name === 'display:changed').length > n,
      heard,
    );
    pad('start');
    await t.shown('power-menu');
    await t.page.clock.runFor(3_500);
    expectEqual(await monitorCallsSince(calls), [], 'monitor calls after the skip');
    expectEqual(await t.page.locator('[data-testid="monitor-picker"]').count(), 0, 'pickers over the power menu');
    await shot(t.page, 'skipped-pick-power-menu');

    // B is the power menu's: it closes, and no picker is left behind it.
    pad('b');
    await t.gone('power-menu');
    await t.page.clock.runFor(3_500);
    expectEqual(await t.page.locator('[data-testid="monitor-picker"]').count(), 0, 'pickers after B');
    expectEqual(await monitorCallsSince(calls), [], 'monitor calls after the power menu closed');
    expectEqual(
      journalSince(journalMark).filter((l) => !l.startsWith('watched ')),
      [],
      'layout changes after the skip',
    );
    await shot(t.page, 'skipped-pick-stays-skipped');
  } finally {
    await t.close();
  }
});

// Last: the offer stays for every later page.
await check('the update dialog over the backups overlay takes the A alone', async () => {
  const t = await open();
  try {
    await t.pickHdmi();
    await t.page.click('[data-corner="backups"]');
    await t.page.waitForSelector('[data-testid="console-backups"] [data-row="0"]');
    await shot(t.page, 'backups');
    // Without a dialog above it, the overlay takes the A: the snapshot's
    // archive in the file manager.
    const before = journal().length;
    const showed = answerOf(t.page, 'ShowItemInFolder');
    pad('a');
    await showed;
    const archive = journalSince(before).filter((l) => l.startsWith('show '));
    if (archive.length !== 1 || !archive[0].endsWith('.zip'))
      throw new Error(`file manager: ${JSON.stringify(archive)}`);
    const mark = journal().length;
    await call('CheckForUpdate');
    await t.shown('update-dialog');
    await shot(t.page, 'update-dialog');
    const applied = answerOf(t.page, 'ApplyUpdate');
    const restarted = answerOf(t.page, 'RestartApp');
    pad('a');
    await applied;
    await t.page.waitForFunction(() => document.querySelector('[data-card="apply"]')?.textContent.includes('Готово'));
    await shot(t.page, 'update-applied');
    expectEqual(readFileSync(join(machine, 'velmorant'), 'utf8'), '#!/bin/sh\necho v0.20.0\n', 'the replaced program');
    // The overlay beneath would have shown the snapshot in the file manager.
    const shown = journalSince(mark).filter((l) => l.startsWith('show ') || l.startsWith('open folder '));
    expectEqual(shown, [], 'file manager');
    // The page restarts the program a moment later: in shell mode, the splash
    // and the exit code that makes the watchdog start it again.
    await restarted;
    const lines = await journalUntil((all) => all.slice(mark).some((l) => l.startsWith('exit ')));
    expectEqual(
      lines.slice(mark).filter((l) => l === 'splash' || l.startsWith('exit ')),
      ['splash', 'exit 42'],
      'restart',
    );
  } finally {
    await t.close();
  }
});

// The desktop face of the same machine: the settings page opens the audio and
// Bluetooth pickers itself, as dialogs.
await check(
  'desktop settings: the audio and Bluetooth buttons open their pickers, a device is picked, each closes',
  async () => {
    await stopProgram(program);
    const { VT_SHELL_MODE: _shell, ...desktopEnv } = env;
    const again = await startProgram(testBin, desktopEnv, [`--fake-machine=${machine}`]);
    program = again.child;
    if (!again.address) throw new Error('the test build did not serve its page again');
    const page = await browser.newPage();
    try {
      await page.setViewportSize({ width: 1280, height: 800 });
      await page.goto(again.address);
      await page.waitForSelector('[data-face="desktop"]');
      await page.click('.sidebar [data-page="settings"]');
      await page.click('[data-testid="pick-audio"]');
      const audio = '[data-testid="audio-picker"]';
      await page.locator(`${audio} .vt-modal-panel`, { hasText: 'USB headset' }).waitFor();
      await shot(page, 'desktop-audio-picker');
      const set = answerOf(page, 'SetDefaultAudioDevice');
      await page.click(`${audio} [data-device="alsa_output.usb"]`);
      await set;
      await page.locator(`${audio} [data-device="alsa_output.usb"]`, { hasText: 'по умолчанию' }).waitFor();
      await page.click(`${audio} [data-action="close"]`);
      await page.waitForFunction((sel) => !document.querySelector(sel), audio);
      await page.click('[data-testid="pick-bluetooth"]');
      await page.waitForSelector('[data-testid="bluetooth-picker"] .vt-modal-panel');
      await page.waitForFunction(() => !document.body.textContent.includes('Загружаю список…'));
      await shot(page, 'desktop-bluetooth-picker');
      await page.keyboard.press('Escape');
      await page.waitForFunction(() => !document.querySelector('[data-testid="bluetooth-picker"]'));
    } finally {
      await page.close();
    }
  },
);

await finish();
