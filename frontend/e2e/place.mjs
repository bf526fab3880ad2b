// Checks that a picker, a dialog or a sub-screen closed as the user closes it
// (B on the pad, Escape on the keyboard) gives the user's place back: the
// focus (and the pad's mark) on the control that opened it, and the scroll
// of the area that control lies in as it was.

// What has the keyboard focus: its test id or action, else its text.
const focusedControl = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return null;
    return el.dataset.testid || el.dataset.action || el.textContent.trim().slice(0, 40);
  });

// The scroll of the area `selector`'s element scrolls in (its nearest
// scrolling ancestor, else the document), after putting the element in the
// middle of it when `center` is set.
const areaScroll = (page, selector, center = false) =>
  page.$eval(
    selector,
    (el, center) => {
      if (center) el.scrollIntoView({ block: 'center', behavior: 'instant' });
      let p = el.parentElement;
      for (; p && p !== document.body; p = p.parentElement) {
        const overflow = getComputedStyle(p).overflowY;
        if ((overflow === 'auto' || overflow === 'scroll') && p.scrollHeight > p.clientHeight) break;
      }
      const area = p && p !== document.body ? p : document.scrollingElement;
      return Math.round(area.scrollTop);
    },
    center,
  );

// The desktop checks, on the shipped program. `t` holds expectEqual,
// callFromPage and the drawer's openers of run.mjs (openDrawerOf,
// closeDrawer) with the fixture's game name.
export function desktopPlaceChecks(t) {
  const { expectEqual, callFromPage, openDrawerOf, closeDrawer, gameName } = t;
  // Opens the child with a click on `opener`, closes it with Escape and says
  // where the focus and the scroll are then.
  const openAndEscape = async (page, opener, child) => {
    const before = await areaScroll(page, opener, true);
    await page.click(opener);
    await page.waitForSelector(child, { timeout: 15_000 });
    await page.keyboard.press('Escape');
    await page.waitForSelector(child, { state: 'detached', timeout: 5000 });
    // A control busy while its child was open takes the focus once it is
    // enabled again.
    await page.waitForFunction(() => document.activeElement && document.activeElement !== document.body, null, {
      timeout: 5000,
    });
    return { before, after: await areaScroll(page, opener), focused: await focusedControl(page) };
  };
  return [
    [
      'a dialog or picker of the settings page closed with Escape gives the focus back to its button, scrolled as it was',
      async ({ page, bridgeIdle }) => {
        await page.click('.sidebar [data-page="settings"]');
        await page.waitForSelector('[data-testid="settings-page"] [data-testid="pick-audio"]', { timeout: 15_000 });
        await bridgeIdle();
        const scrolls = [];
        for (const [button, child] of [
          ['pick-backup-root', 'typed-folder'],
          ['pick-audio', 'audio-picker'],
          ['pick-bluetooth', 'bluetooth-picker'],
        ]) {
          const got = await openAndEscape(page, `[data-testid="${button}"]`, `[data-testid="${child}"]`);
          expectEqual(got.focused, button, `the focus after ${child} closed`);
          if (Math.abs(got.after - got.before) > 1)
            throw new Error(`the scroll after ${child}: got ${got.after}, want ${got.before}`);
          scrolls.push(got.before);
        }
        if (!scrolls.some((s) => s > 0)) throw new Error(`the page was never scrolled: ${JSON.stringify(scrolls)}`);
      },
    ],
    [
      "the drawer's dialogs closed with Escape give the focus back to the button that opened them",
      async ({ page }) => {
        // The library of the fixture machine, scanned unless an earlier check did.
        const { body } = await callFromPage(page, 'ListGames');
        if (!(body?.result ?? []).some((v) => v.game?.name === gameName)) {
          const scanned = await callFromPage(page, 'ScanLibrary');
          if (scanned.body?.error) throw new Error(`scan: ${scanned.body.error}`);
        }
        await page.click('.sidebar [data-page="dashboard"]');
        await openDrawerOf(page, gameName);
        try {
          for (const [action, child] of [
            ['add-save', '[data-testid="typed-folder"]'],
            ['rematch', '[data-action="clear-override"]'],
          ]) {
            const got = await openAndEscape(page, `[data-testid="game-drawer"] [data-action="${action}"]`, child);
            expectEqual(got.focused, action, `the focus after the dialog of "${action}" closed`);
            if (Math.abs(got.after - got.before) > 1)
              throw new Error(`the drawer's scroll after "${action}": got ${got.after}, want ${got.before}`);
          }
          expectEqual(await page.locator('[data-testid="game-drawer"]').count(), 1, 'the drawer after Escape');
        } finally {
          await closeDrawer(page);
        }
      },
    ],
  ];
}

// The console checks, on the test build started as the session's shell. `t`
// holds expectEqual and emitToPage.
export function consolePlaceChecks(t) {
  const { expectEqual, emitToPage } = t;
  const pad = (page, button) => emitToPage(page, 'controller:button', { button });
  const nav = (page, dir) => emitToPage(page, 'controller:nav', { dir });
  const selectedCard = (page, menu) =>
    page.evaluate(
      (sel) => document.querySelector(`${sel} [data-selected="true"]`)?.dataset.card ?? null,
      `[data-testid="${menu}"]`,
    );
  // Moves the selection of `menu` to `card`, one move at a time: each waits
  // for the selection to follow (the menu takes one move per 100 ms, so a
  // move that came too soon is sent again).
  const selectCard = async (page, menu, card) => {
    const order = await page.$$eval(`[data-testid="${menu}"] [data-card]`, (els) => els.map((el) => el.dataset.card));
    for (let i = 0; i < 40; i++) {
      const at = await selectedCard(page, menu);
      if (at === card) break;
      await nav(page, order.indexOf(at) < order.indexOf(card) ? 'right' : 'left');
      await page
        .waitForFunction(
          ([sel, was]) => document.querySelector(`${sel} [data-selected="true"]`)?.dataset.card !== was,
          [`[data-testid="${menu}"]`, at],
          { timeout: 500 },
        )
        .catch(() => {});
    }
    expectEqual(await selectedCard(page, menu), card, `the selected card of ${menu}`);
  };
  const ready = async (page) => {
    await page.waitForSelector('[data-face="console"] [data-corner="devices"]', { timeout: 15_000 });
    await page.waitForFunction(
      () => !document.querySelector('[data-testid="monitor-picker"], [data-testid="audio-picker"]'),
    );
  };
  const gone = (page, id) => page.waitForSelector(`[data-testid="${id}"]`, { state: 'detached', timeout: 5000 });
  // Closes with B what a failed check left open, the topmost first.
  const closeAll = async (page) => {
    for (const sel of [
      '.vt-modal-panel',
      '[data-testid="audio-picker"]',
      '[data-testid="devices-menu"]',
      '[data-testid="power-menu"]',
    ]) {
      if (!(await page.locator(sel).count())) continue;
      await pad(page, 'b');
      await page.waitForSelector(sel, { state: 'detached', timeout: 2000 }).catch(() => {});
    }
  };
  return [
    [
      'the devices menu comes back on the card whose picker B closed, and B then closes the menu',
      async ({ page }) => {
        await ready(page);
        try {
          await pad(page, 'back');
          await page.waitForSelector('[data-testid="devices-menu"]', { timeout: 5000 });
          await selectCard(page, 'devices-menu', 'audio');
          await pad(page, 'a');
          await page.waitForSelector('[data-testid="audio-picker"]', { timeout: 5000 });
          expectEqual(await page.locator('[data-testid="devices-menu"]').count(), 0, 'the menu beside the picker');
          await pad(page, 'b');
          await gone(page, 'audio-picker');
          await page.waitForSelector('[data-testid="devices-menu"] [data-card="audio"][data-selected="true"]', {
            timeout: 5000,
          });
          await pad(page, 'b');
          await gone(page, 'devices-menu');
        } finally {
          await closeAll(page);
        }
      },
    ],
    [
      "B on the power menu's confirmation leaves the menu on the card that asked",
      async ({ page }) => {
        await ready(page);
        try {
          await pad(page, 'start');
          await page.waitForSelector('[data-testid="power-menu"]', { timeout: 5000 });
          await selectCard(page, 'power-menu', 'reboot');
          await pad(page, 'a');
          const question = page.locator('.vt-modal-panel', { hasText: 'Перезагрузить компьютер?' });
          await question.waitFor({ timeout: 5000 });
          await pad(page, 'b');
          await question.waitFor({ state: 'detached', timeout: 5000 });
          expectEqual(await selectedCard(page, 'power-menu'), 'reboot', 'the selected card after B');
          await pad(page, 'b');
          await gone(page, 'power-menu');
        } finally {
          await closeAll(page);
        }
      },
    ],
  ];
}
