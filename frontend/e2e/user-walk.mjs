// Checks of what a new user meets on this machine, on both faces: a picker
// without its server says why inside itself, a folder button works without a
// window, the launch-failure dialog does not take a press meant for something
// else, the console overlays keep the pad and the keys to themselves, and the
// drawer's texts stay readable in a small window.

import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { layoutFaults } from './layout.mjs';

// The desktop checks, on the shipped program. `t` holds expectEqual,
// expectShown, callFromPage and the fixture's work folder (`work()`).
export function desktopWalkChecks(t) {
  const { expectEqual, expectShown, callFromPage, work } = t;
  const openSettings = async (page, bridgeIdle) => {
    await page.click('.sidebar [data-page="settings"]');
    await page.waitForSelector('[data-testid="settings-page"]', { timeout: 15_000 });
    await bridgeIdle();
  };
  return [
    [
      "the window's version line lies inside the window at 1280 × 800, and in one too short for the pages",
      async ({ page, bridgeIdle }) => {
        await page.waitForFunction(() =>
          /\d/.test(document.querySelector('.sidebar .sidebar-foot')?.textContent ?? ''),
        );
        await bridgeIdle();
        for (const [width, height] of [
          [1280, 800],
          [1280, 300],
        ]) {
          await page.setViewportSize({ width, height });
          await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
          const box = await page.locator('.sidebar .sidebar-foot').boundingBox();
          if (!box) throw new Error('the version line is not shown');
          const inside = box.x >= 0 && box.y >= 0 && box.x + box.width <= width && box.y + box.height <= height;
          if (!inside) throw new Error(`the version line lies at ${JSON.stringify(box)}, outside ${width} × ${height}`);
          expectEqual(await layoutFaults(page, '.sidebar'), [], `the sidebar at ${width} × ${height}`);
        }
        await page.setViewportSize({ width: 1280, height: 800 });
      },
    ],
    [
      'each desktop picker without its server shows the reason in its own body',
      async ({ page, bridgeIdle }) => {
        await openSettings(page, bridgeIdle);
        for (const [button, picker] of [
          ['pick-audio', 'audio-picker'],
          ['pick-bluetooth', 'bluetooth-picker'],
        ]) {
          await page.click(`[data-testid="${button}"]`);
          const error = page.locator(`[data-testid="${picker}"] [data-testid="picker-error"]`);
          await error.waitFor({ timeout: 15_000 });
          const text = (await error.textContent()) ?? '';
          if (!/: \S/.test(text)) throw new Error(`${picker}: no reason in ${JSON.stringify(text)}`);
          await page.keyboard.press('Escape');
          await page.waitForSelector(`[data-testid="${picker}"]`, { state: 'detached', timeout: 5000 });
        }
      },
    ],
    [
      'headless, the backup folder is set by typing it, checked as the folder dialog would',
      async ({ page, bridgeIdle }) => {
        await openSettings(page, bridgeIdle);
        const folder = join(work(), 'typed backups');
        mkdirSync(folder, { recursive: true });
        await page.click('[data-testid="pick-backup-root"]');
        const input = page.locator('[data-testid="typed-folder-path"]');
        await input.waitFor({ timeout: 10_000 });
        await input.fill(join(work(), 'no such folder'));
        await page.click('[data-action="use-folder"]');
        await page.locator('[data-testid="typed-folder-error"]', { hasText: 'папка не найдена: ' }).waitFor();
        await input.fill(folder);
        await page.click('[data-action="use-folder"]');
        // A current backup folder that holds backups asks whether to move
        // them; the answer comes after the typed folder's dialog has gone.
        const want = 'Z:' + folder.replaceAll('/', '\\');
        const moved = page.locator('[data-testid="move-dialog"]');
        await Promise.race([
          moved.waitFor({ timeout: 10_000 }).catch(() => {}),
          page
            .waitForFunction((w) => document.querySelector('[data-testid="backup-root"]')?.value === w, want, {
              timeout: 10_000,
            })
            .catch(() => {}),
        ]);
        if (await moved.count()) await page.click('[data-move="switch"]');
        await expectShown(
          () => page.$eval('[data-testid="backup-root"]', (el) => el.value),
          want,
          'the backup folder shown',
        );
        const cfg = await callFromPage(page, 'GetConfig');
        expectEqual(cfg.body?.result?.backupRoot, want, 'the backup folder stored');
      },
    ],
  ];
}

// The console checks, on the test build started as the session's shell. `t`
// holds expectEqual, expectShown, emitToPage and callFromPage. Each check
// closes what it opened, also when it fails, so the next starts on the main
// screen.
export function consoleWalkChecks(t) {
  const { expectEqual, expectShown, emitToPage, callFromPage } = t;
  const pad = (page, button) => emitToPage(page, 'controller:button', { button });
  const nav = (page, dir) => emitToPage(page, 'controller:nav', { dir });
  const corner = async (page, key, overlay) => {
    await page.click(`[data-corner="${key}"]`);
    await page.waitForSelector(`[data-testid="${overlay}"]`, { timeout: 10_000 });
  };
  // Closes `overlay` with B when it is still open.
  const leave = async (page, overlay) => {
    for (let i = 0; i < 3 && (await page.locator(`[data-testid="${overlay}"]`).count()); i++) {
      await pad(page, 'b');
      await page.waitForSelector(`[data-testid="${overlay}"]`, { state: 'detached', timeout: 2000 }).catch(() => {});
    }
  };
  // The overlay's focus mark (its text), or null when it has none.
  const marked = (page, within) =>
    page.evaluate(
      (sel) => document.querySelector(`${sel} [data-vt-focused="true"]`)?.textContent.trim().slice(0, 40) ?? null,
      within,
    );
  const failed = (gameName) => ({
    phase: 'failed',
    gameId: `g-${gameName}`,
    gameName,
    installationId: 'i1',
    message: 'процесс завершился сразу',
    method: 'exe',
  });
  return [
    [
      'a launch failure that appears over another dialog starts on "Закрыть" and ignores the press made as it appears',
      async ({ page }) => {
        await page.waitForSelector('[data-face="console"]', { timeout: 15_000 });
        await page.waitForFunction(
          () => !document.querySelector('[data-testid="monitor-picker"], [data-testid="audio-picker"]'),
        );
        await emitToPage(page, 'gamerun:changed', failed('Первая'));
        await page.locator('[data-testid="choice-dialog"]', { hasText: '«Первая» не запустилась' }).waitFor();
        await emitToPage(page, 'gamerun:changed', { phase: 'idle' });
        await emitToPage(page, 'gamerun:changed', failed('Вторая'));
        // The press comes the moment the second one is there.
        await page.keyboard.press('Enter');
        await pad(page, 'a');
        const titles = await page.$$eval('[data-testid="choice-dialog"] .vt-modal-title', (els) =>
          els.map((el) => el.textContent),
        );
        expectEqual(titles, ['«Первая» не запустилась', '«Вторая» не запустилась'], 'both dialogs still open');
        const focused = await page.$$eval('[data-testid="choice-dialog"] [data-focused="true"]', (els) =>
          els.map((el) => el.dataset.choice),
        );
        expectEqual(focused, ['ok', 'ok'], 'the focus of each');
        for (const name of ['Вторая', 'Первая']) {
          await page.locator('[data-testid="choice-dialog"]', { hasText: name }).locator('[data-choice="ok"]').click();
        }
        await page.waitForSelector('[data-testid="choice-dialog"]', { state: 'detached' });
      },
    ],
    [
      'the pad reaches "Закрыть" of the Switch overlay and A there closes it',
      async ({ page }) => {
        await corner(page, 'switch', 'console-switch');
        try {
          // While it reads the console it takes no input but the scroll: wait
          // for its status to show and say it is idle.
          const idle = () =>
            page.waitForFunction(
              () => {
                const status = document.querySelector('[data-testid="switch-status"]');
                return status !== null && !status.textContent.includes('работаю');
              },
              null,
              { timeout: 30_000 },
            );
          await idle();
          for (let i = 0; i < 30; i++) {
            if (
              (await page.getAttribute('[data-testid="console-switch"] [data-action="back"]', 'data-focused')) ===
              'true'
            )
              break;
            await nav(page, 'down');
          }
          await expectShown(
            () => page.getAttribute('[data-testid="console-switch"] [data-action="back"]', 'data-focused'),
            'true',
            'the footer focused',
          );
          await idle();
          await pad(page, 'a');
          await page.waitForSelector('[data-testid="console-switch"]', { state: 'detached', timeout: 15_000 });
        } finally {
          await leave(page, 'console-switch');
        }
      },
    ],
    [
      'Tab walks the storage overlay and never leaves it',
      async ({ page, bridgeIdle }) => {
        await corner(page, 'storage', 'console-storage');
        try {
          await bridgeIdle();
          const seen = new Set();
          for (let i = 0; i < 12; i++) {
            await page.keyboard.press(i % 4 === 3 ? 'Shift+Tab' : 'Tab');
            const at = await marked(page, '[data-testid="console-storage"]');
            if (at === null) throw new Error(`after Tab ${i + 1} nothing of the overlay has the focus`);
            seen.add(at);
            const outside = await page.evaluate(
              () =>
                document.activeElement !== document.body &&
                !document.activeElement?.closest('[data-testid="console-storage"]'),
            );
            if (outside) throw new Error(`Tab ${i + 1} put the keyboard focus behind the overlay`);
          }
          if (seen.size < 3) throw new Error(`Tab walked only ${JSON.stringify([...seen])}`);
        } finally {
          await leave(page, 'console-storage');
        }
      },
    ],
    [
      "the game drawer's texts are at least 11 px at 1280 × 800",
      async ({ page }) => {
        const before = page.viewportSize();
        await page.setViewportSize({ width: 1280, height: 800 });
        try {
          // The shell's library of the fixture machine, scanned from the page.
          const scanned = await callFromPage(page, 'ScanLibrary');
          if (scanned.body?.error) throw new Error(`scan: ${scanned.body.error}`);
          await page.waitForSelector('[data-testid="hero-title"]', { timeout: 30_000 });
          await pad(page, 'x');
          await page.waitForSelector('.drawer-panel', { timeout: 10_000 });
          const smallest = await page.$$eval(
            '.drawer-panel *',
            (els) =>
              els
                .filter((el) => [...el.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim()))
                .filter((el) => el.getClientRects().length > 0)
                // The size drawn: the computed size times the zoom on the way.
                .map((el) => [
                  parseFloat(getComputedStyle(el).fontSize) * (el.currentCSSZoom ?? 1),
                  el.textContent.trim().slice(0, 30),
                ])
                .sort((a, b) => a[0] - b[0])[0],
          );
          if (!smallest) throw new Error('the drawer shows no text');
          if (smallest[0] < 11) throw new Error(`"${smallest[1]}" is ${smallest[0]} px`);
        } finally {
          if (await page.locator('.drawer-panel').count()) await pad(page, 'b');
          await page.waitForSelector('.drawer-panel', { state: 'detached', timeout: 5000 }).catch(() => {});
          if (before) await page.setViewportSize(before);
        }
      },
    ],
    [
      'a picker opened from the settings overlay returns to it when it closes',
      async ({ page }) => {
        await pad(page, 'y');
        try {
          await page.waitForSelector('[data-testid="console-settings"] [data-testid="pick-audio"]', {
            timeout: 10_000,
          });
          await page.click('[data-testid="console-settings"] [data-testid="pick-audio"]');
          await page.waitForSelector('[data-testid="audio-picker"]', { timeout: 5000 });
          expectEqual(
            await page.locator('[data-testid="console-settings"]').count(),
            0,
            'the overlay beside the picker',
          );
          await pad(page, 'b');
          await page.waitForSelector('[data-testid="audio-picker"]', { state: 'detached', timeout: 5000 });
          await page.waitForSelector('[data-testid="console-settings"]', { timeout: 5000 });
        } finally {
          await leave(page, 'audio-picker');
          await leave(page, 'console-settings');
        }
      },
    ],
  ];
}
