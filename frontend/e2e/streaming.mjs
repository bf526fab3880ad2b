// Checks of the settings page's streaming-host card on the test build, whose
// host is a stand-in of its own (app/e2e/sunshine.h): a release on loopback
// with a Debian package, a package manager that unpacks it into the test
// machine, and the host's web API with one Moonlight device asking to pair.
// They run in order on one program: install, clear and sync, pair, gamepad type,
// unpair, reveal; each ends with a screenshot of the card.

import { readFileSync } from 'node:fs';
import { join } from 'node:path';

// What the stand-in host offers (app/e2e/sunshine.cpp).
const release = { tag: 'v0.24.0', version: '0.24.0' };
const asking = { name: 'Гостиная', address: '192.168.1.40' };

const card = '[data-card="streaming"]';

// `t` holds the run's helpers: expectEqual, expectShown, shot, machine()
// (the fixture machine's folder) and libraryGame (a game the library holds
// by then).
export function streamingChecks(t) {
  const { expectEqual, expectShown, shot } = t;
  const sunshineConfig = () => join(t.machine(), 'config', 'sunshine');
  const hostMachine = () => join(t.machine(), 'data', 'velmorant', 'e2e-host');

  const openCard = async (page) => {
    await page.waitForSelector('[data-face="desktop"]', { timeout: 15_000 });
    await page.click('.sidebar [data-page="settings"]');
    const section = page.locator(card);
    await section.waitFor({ timeout: 10_000 });
    await section.scrollIntoViewIfNeeded();
    return section;
  };
  const cardShot = async (page, name) => {
    await page.locator(card).scrollIntoViewIfNeeded();
    await shot(page, `streaming-${name}`);
  };
  const confirm = async (page, title) => {
    const panel = page.locator('.vt-modal-panel', { hasText: title });
    await panel.waitFor({ timeout: 5000 });
    return panel;
  };

  // Records every state of the job dialog while `start` runs the job, and
  // presses Escape the first time the dialog shows a running job; resolves
  // with the states and the log's lines once the job has answered.
  const watchJob = async (page, start) => {
    await page.evaluate(() => {
      window.__jobStates = [];
      let escaped = false;
      const observer = new MutationObserver(() => {
        const log = document.querySelector('[data-testid="job-log"]');
        const close = document.querySelector('[data-testid="job-close"]');
        const state = log
          ? {
              open: true,
              running: Boolean(close?.disabled),
              lines: log.querySelectorAll('[class^="job-line-"]').length,
            }
          : { open: false };
        const last = window.__jobStates.at(-1);
        if (JSON.stringify(last) !== JSON.stringify(state)) window.__jobStates.push(state);
        if (state.running && !escaped) {
          escaped = true;
          document.activeElement?.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
        }
      });
      observer.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
      window.__stopJobWatch = () => observer.disconnect();
    });
    await start();
    await page.waitForSelector('[data-testid="job-close"]:not([disabled])', { timeout: 60_000 });
    const states = await page.evaluate(() => {
      window.__stopJobWatch();
      return window.__jobStates;
    });
    const lines = await page.$$eval('[data-testid="job-log"] > div', (els) => els.map((el) => el.textContent));
    return { states, lines };
  };
  const closeJob = async (page) => {
    await page.click('[data-testid="job-close"]');
    await page.waitForSelector('[data-testid="job-log"]', { state: 'detached', timeout: 5000 });
  };
  // Fails unless `want` appear in `lines` in this order (others between).
  const expectInOrder = (lines, want, what) => {
    let at = 0;
    for (const line of lines) if (at < want.length && line.startsWith(want[at])) at++;
    if (at < want.length)
      throw new Error(`${what}: no line ${JSON.stringify(want[at])} in order in ${JSON.stringify(lines)}`);
  };

  return [
    [
      'the streaming card installs the host from its release: lines arrive while the log cannot be closed',
      async ({ page }) => {
        const section = await openCard(page);
        const installButton = section.locator('[data-testid="sunshine-install"]');
        await installButton.waitFor({ timeout: 10_000 });
        await cardShot(page, 'not-installed');
        await installButton.click();
        const panel = await confirm(page, 'Установить Sunshine?');
        await shot(page, 'streaming-install-confirm');
        // A window low enough that the log box, at most half its height,
        // scrolls.
        await page.setViewportSize({ width: 1280, height: 560 });
        const { states, lines } = await watchJob(page, () => panel.locator('[data-answer="confirm"]').click());
        const box = await page.$eval('[data-testid="job-log"]', (el) => {
          const last = el.lastElementChild.getBoundingClientRect();
          const frame = el.getBoundingClientRect();
          return { scrolls: el.scrollHeight > el.clientHeight, lastShown: last.bottom <= frame.bottom + 1 };
        });
        expectEqual(box, { scrolls: true, lastShown: true }, 'the log box at its end');
        const whileRunning = states.filter((s) => s.running);
        if (!whileRunning.some((s) => s.lines > 1))
          throw new Error(`no line arrived while the job ran: ${JSON.stringify(states)}`);
        if (states.some((s, i) => i > 0 && !s.open && states[i - 1].running))
          throw new Error(`the log closed while the job ran: ${JSON.stringify(states)}`);
        expectInOrder(
          lines,
          [
            'Запускаю…',
            'Проверяю последний релиз Sunshine…',
            `Чистая установка Sunshine ${release.version}`,
            `Скачиваю sunshine-debian-bookworm-`,
            'sha256 совпал ✅',
            '[1/4] Устанавливаю Sunshine (пакет Debian, apt-get через polkit)…',
            '  служба sunshine.service запущена',
            '[2/4] Задаю логин веб-панели…',
            '[3/4] Записываю apps.json и обложки…',
            '[4/4] Перезапускаю службу…',
            'Готово ✅',
            'API Sunshine отвечает, логин принят ✅',
            '✅ Готово.',
          ],
          'install log',
        );
        await shot(page, 'streaming-install-log');
        await closeJob(page);
        await page.setViewportSize({ width: 1280, height: 800 });
        await section.locator('.chip', { hasText: `v${release.version}` }).waitFor({ timeout: 5000 });
        await section.locator('.chip', { hasText: 'служба работает' }).waitFor({ timeout: 5000 });
        const status = readFileSync(join(hostMachine(), 'dpkg', 'status'), 'utf8');
        if (!status.includes(`Version: ${release.version}-1`)) throw new Error(`dpkg status: ${status}`);
        await section.locator('[data-testid="sunshine-pairing"]').waitFor({ timeout: 5000 });
        await cardShot(page, 'installed');
      },
    ],
    [
      'the streaming card clears the application list of the host and publishes the library to it again',
      async ({ page }) => {
        const section = await openCard(page);
        const registered = () =>
          section.locator('.text-muted', { hasText: 'Игр зарегистрировано:' }).first().textContent();
        const appsPath = join(sunshineConfig(), 'apps.json');
        const cleared = await watchJob(page, () => section.locator('button', { hasText: '🧹 Очистить игры' }).click());
        expectInOrder(cleared.lines, ['Запускаю очистку…', '  наших обложек удалено: ', '✅ Готово.'], 'clear log');
        await closeJob(page);
        await expectShown(registered, `Игр зарегистрировано: 0 · ${appsPath}`, 'registered games after clearing');
        const { lines } = await watchJob(page, () => section.locator('[data-testid="sunshine-sync"]').click());
        expectInOrder(
          lines,
          ['Запускаю синхронизацию…', 'Готовлю список игр (', '[1/', 'Готово ✅', '✅ Готово.'],
          'sync log',
        );
        await closeJob(page);
        const apps = JSON.parse(readFileSync(appsPath, 'utf8')).apps;
        const names = apps.map((a) => a.name);
        if (!names.includes(t.libraryGame)) throw new Error(`apps.json names: ${JSON.stringify(names)}`);
        await expectShown(
          registered,
          `Игр зарегистрировано: ${apps.filter((a) => a.name !== 'Desktop').length} · ${appsPath}`,
          'registered games',
        );
        await cardShot(page, 'synced');
      },
    ],
    [
      'a device asking to pair is paired with the PIN typed on the keypad',
      async ({ page }) => {
        const section = await openCard(page);
        const request = section.locator('[data-testid="sunshine-request"]');
        await request.waitFor({ timeout: 10_000 });
        expectEqual(
          await request.textContent(),
          `📺 ${asking.name} (${asking.address}) хочет подключиться — введи PIN с его экрана`,
          'the request',
        );
        expectEqual(await section.locator('[data-testid="sunshine-device-name"]').inputValue(), asking.name, 'name');
        for (const key of ['1', '2', '9', 'back', '3', '4'])
          await section.locator(`.streaming-keypad [data-key="${key}"]`).click();
        expectEqual(await section.locator('[data-testid="sunshine-pin"]').inputValue(), '1234', 'PIN');
        expectEqual(
          await section.locator('.streaming-keypad [data-key="5"]').isDisabled(),
          true,
          'digits disabled at four',
        );
        await cardShot(page, 'pin');
        await section.locator('[data-testid="sunshine-pair"]').click();
        await page.locator('.toast', { hasText: 'Устройство подключено ✅' }).waitFor({ timeout: 10_000 });
        await section.locator('[data-client="client-1"]', { hasText: `📺 ${asking.name}` }).waitFor({ timeout: 5000 });
        await expectShown(() => request.count(), 0, 'the request after pairing', 8000);
        await cardShot(page, 'paired');
      },
    ],
    [
      'the gamepad type changes to DualShock 4 after a confirmation',
      async ({ page }) => {
        const section = await openCard(page);
        const pads = section.locator('[data-testid="sunshine-gamepad"]');
        await pads.waitFor({ timeout: 10_000 });
        const current = () => pads.locator('.btn-primary').getAttribute('data-gamepad');
        expectEqual(await current(), 'auto', 'the type before');
        await pads.locator('[data-gamepad="ds4"]').click();
        const panel = await confirm(page, 'Эмулировать DualShock 4?');
        const { lines } = await watchJob(page, () => panel.locator('[data-answer="confirm"]').click());
        expectInOrder(
          lines,
          [
            'Запускаю…',
            'Сохраняю sunshine.conf и переключаю тип геймпада на ds4…',
            'Sunshine перезапускается…',
            'API Sunshine отвечает, логин принят ✅',
            '✅ Готово.',
          ],
          'gamepad log',
        );
        await closeJob(page);
        await expectShown(current, 'ds4', 'the type after');
        await cardShot(page, 'gamepad');
      },
    ],
    [
      'a paired device is unpaired after a confirmation',
      async ({ page }) => {
        const section = await openCard(page);
        const row = section.locator('[data-client="client-1"]');
        await row.locator('button', { hasText: 'Отвязать' }).click();
        const panel = await confirm(page, `Отвязать «${asking.name}»?`);
        await panel.locator('[data-answer="confirm"]').click();
        await row.waitFor({ state: 'detached', timeout: 5000 });
        await section.locator('.text-muted', { hasText: 'пока нет' }).waitFor({ timeout: 5000 });
        await cardShot(page, 'unpaired');
      },
    ],
    [
      'the web login shows on request: the one the host was given',
      async ({ page }) => {
        const said = [];
        const listen = (msg) => said.push(msg.text());
        page.on('console', listen);
        try {
          const section = await openCard(page);
          await section.locator('[data-testid="sunshine-reveal"]').click();
          const shown = section.locator('[data-testid="sunshine-login"] code');
          await shown.first().waitFor({ timeout: 5000 });
          const [user, pass] = await shown.allTextContents();
          const given = readFileSync(join(sunshineConfig(), 'fake-login'), 'utf8');
          expectEqual(`${user}\n${pass}\n`, given, 'the shown login');
          if (said.some((text) => text.includes(pass))) throw new Error('the password reached the console log');
          const stored = await page.evaluate(
            () => JSON.stringify({ ...localStorage }) + JSON.stringify({ ...sessionStorage }),
          );
          if (stored.includes(pass)) throw new Error('the password reached the browser storage');
          await cardShot(page, 'login');
        } finally {
          page.off('console', listen);
        }
      },
    ],
  ];
}
