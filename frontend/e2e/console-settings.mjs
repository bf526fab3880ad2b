// Checks of the console face's settings overlay on the test build started as
// the session's shell: the overlay opened with Y and walked with the pad in
// the page's order down to the streaming card, the host installed from there
// with A alone, and the job's log dialog answering the pad without closing
// the overlay. Pad input is delivered as the program's controller events
// (the fixture machine has no pad).

// `t` holds the run's helpers: expectEqual, shot and emitToPage.
export function consoleSettingsChecks(t) {
  const { expectEqual, shot, emitToPage } = t;
  const pad = (page, button) => emitToPage(page, 'controller:button', { button });
  const nav = (page, dir) => emitToPage(page, 'controller:nav', { dir });
  const overlay = '[data-testid="console-settings"]';
  // What the pad's focus is on: its test id, else its text.
  const focused = (page) =>
    page.evaluate(() => {
      const el = document.querySelector('[data-vt-focused="true"]');
      return el ? el.dataset.testid || el.textContent.trim() : null;
    });
  const jobLog = '[data-testid="job-log"]';
  // Waits until the pad's focus is scrolled into the overlay's view.
  const focusShown = (page) =>
    page.waitForFunction(
      (sel) => {
        const el = document.querySelector('[data-vt-focused="true"]');
        const box = document.querySelector(sel).getBoundingClientRect();
        const r = el.getBoundingClientRect();
        return r.top >= box.top && r.bottom <= box.bottom;
      },
      `${overlay} .console-settings-area`,
      { timeout: 5000 },
    );

  return [
    [
      'the console settings overlay opens with Y and the pad walks it in order to the streaming card',
      async ({ page, bridgeIdle }) => {
        await page.waitForSelector('[data-face="console"]', { timeout: 15_000 });
        // No display and no sound server here: neither start-up picker stays.
        await page.waitForSelector('[data-corner="settings"]', { timeout: 15_000 });
        await page.waitForFunction(
          () => !document.querySelector('[data-testid="monitor-picker"], [data-testid="audio-picker"]'),
        );
        await pad(page, 'y');
        await page.waitForSelector(`${overlay} [data-vt-focused="true"]`, { timeout: 5000 });
        await page.waitForSelector(`${overlay} [data-testid="sunshine-install"]`, { timeout: 10_000 });
        await bridgeIdle();
        // The controls in document order, as the walker sees them.
        const order = await page.$$eval(
          `${overlay} .console-settings-area :is(button, input, select, textarea, a[href], [tabindex])`,
          (els) =>
            els
              .filter((el) => !el.disabled && el.getAttribute('tabindex') !== '-1' && el.getClientRects().length > 0)
              .map((el) => el.dataset.testid || el.textContent.trim()),
        );
        const install = order.indexOf('sunshine-install');
        if (install < 0) throw new Error(`no install button among ${JSON.stringify(order)}`);
        expectEqual(await focused(page), order[0], 'first focus');
        await shot(page, 'console-settings');
        const walked = [await focused(page)];
        for (let i = 0; i < install; i++) {
          await nav(page, i % 2 ? 'down' : 'right');
          walked.push(await focused(page));
        }
        expectEqual(walked, order.slice(0, install + 1), 'the walk');
        await nav(page, 'down');
        await nav(page, 'up');
        expectEqual(await focused(page), 'sunshine-install', 'one forward and one back');
        await focusShown(page);
        await shot(page, 'console-settings-streaming');
      },
    ],
    [
      'the host installs from the console overlay with A alone; B leaves the running job alone, then closes its log',
      async ({ page }) => {
        await pad(page, 'a');
        await page.locator('.vt-modal-panel', { hasText: 'Установить Sunshine?' }).waitFor({ timeout: 5000 });
        await page.waitForFunction(() => document.activeElement?.dataset.answer === 'confirm');
        await pad(page, 'a');
        await page.waitForSelector(jobLog, { timeout: 5000 });
        await pad(page, 'b');
        await page.waitForSelector(`${jobLog} .job-line-ok`, { timeout: 60_000 });
        expectEqual(await page.locator(overlay).count(), 1, 'the overlay after B during the job');
        await page.waitForSelector('[data-testid="job-close"]:not([disabled])', { timeout: 60_000 });
        const last = await page.$$eval(`${jobLog} > div`, (els) => els.at(-1).textContent);
        expectEqual(last, '✅ Готово.', 'the job');
        await shot(page, 'console-settings-install-log');
        await pad(page, 'b');
        await page.waitForSelector(jobLog, { state: 'detached', timeout: 5000 });
        expectEqual(await page.locator(overlay).count(), 1, 'the overlay after B closed the log');
        await page.locator('[data-card="streaming"] .chip', { hasText: 'служба работает' }).waitFor({ timeout: 5000 });
        await shot(page, 'console-settings-installed');
        await pad(page, 'b');
        await page.waitForSelector(overlay, { state: 'detached', timeout: 5000 });
      },
    ],
    [
      'a picker opened from the console settings and closed with B gives back the mark and the scroll of its button',
      async ({ page, bridgeIdle }) => {
        await page.waitForSelector('[data-corner="settings"]', { timeout: 15_000 });
        await page.waitForFunction(
          () => !document.querySelector('[data-testid="monitor-picker"], [data-testid="audio-picker"]'),
        );
        await pad(page, 'y');
        await page.waitForSelector(`${overlay} [data-vt-focused="true"]`, { timeout: 5000 });
        await page.waitForSelector(`${overlay} [data-testid="pick-audio"]`, { timeout: 10_000 });
        await bridgeIdle();
        // Walked down to the audio picker's button, as a pad user gets there.
        for (let i = 0; i < 200 && (await focused(page)) !== 'pick-audio'; i++) await nav(page, 'down');
        expectEqual(await focused(page), 'pick-audio', 'the walk to the audio button');
        const scrolled = () => page.$eval(`${overlay} .console-settings-area`, (el) => Math.round(el.scrollTop));
        await focusShown(page);
        const before = await scrolled();
        if (!(before > 0)) throw new Error(`the overlay is not scrolled at the audio button (${before})`);
        await pad(page, 'a');
        await page.waitForSelector('[data-testid="audio-picker"]', { timeout: 5000 });
        await pad(page, 'b');
        await page.waitForSelector('[data-testid="audio-picker"]', { state: 'detached', timeout: 5000 });
        await page.waitForSelector(`${overlay} [data-testid="pick-audio"][data-vt-focused="true"]`, { timeout: 5000 });
        // The same scroll, give or take the pixel a fractional offset rounds to.
        const after = await scrolled();
        if (Math.abs(after - before) > 1) throw new Error(`the scroll after the picker: got ${after}, want ${before}`);
        await shot(page, 'console-settings-back-from-picker');
        await pad(page, 'b');
        await page.waitForSelector(overlay, { state: 'detached', timeout: 5000 });
      },
    ],
  ];
}
