// @vitest-environment happy-dom
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { languageStore } from '../i18n/language';
import type { Config } from '../records';
import { createFakeBridge, type FakeBridge, type Handler } from '../testing/fakeBridge';
import { clickOn, mountInStores, query, settle, testContainer } from '../testing/mountPage';
import { steamGridKeyPage } from './cards/CoverKeyCard';
import { wakePollMs } from './cards/TvCard';
import { SettingsPage } from './SettingsPage';

const view = testContainer();
beforeEach(() => {
  languageStore.set('ru');
  localStorage.clear();
});
afterEach(() => {
  vi.useRealTimers();
});

const baseConfig: Config = {
  backupRoot: 'C:\\Backups',
  archiveRoot: '',
  retentionKeepN: 20,
  watcherEnabled: true,
  watcherDebounceMs: 0,
  tvWakeOnController: false,
  tvWakeMac: '',
  tvWakeIp: '',
};

async function mount(handlers: Record<string, Handler>, config: Config = baseConfig) {
  const fake = createFakeBridge({
    GetConfig: () => ({ ...config }),
    GetShellModeStatus: () => ({ watchdogPresent: true, registered: false, runningAsShell: false }),
    IsScanning: () => false,
    GetStreamingStatus: () => null,
    GetGamepadReport: () => null,
    ...handlers,
  });
  await mountInStores(view.el, fake, <SettingsPage />);
  return fake;
}

const $ = query;
const click = clickOn;
const toasts = (fake: FakeBridge) => fake.callsOf('Toast');
// A field's text committed as the browser does on leaving it or on Enter.
async function commit(sel: string, text: string) {
  const el = $<HTMLInputElement>(sel);
  await act(async () => {
    el.value = text;
    el.dispatchEvent(new Event('input', { bubbles: true }));
  });
  await act(async () => void el.dispatchEvent(new Event('change', { bubbles: true })));
  await settle();
}
async function typeInto(sel: string, text: string) {
  const el = $<HTMLInputElement>(sel);
  await act(async () => {
    el.value = text;
    el.dispatchEvent(new Event('input', { bubbles: true }));
  });
}
async function blur(sel: string) {
  await act(async () => void $(sel).dispatchEvent(new FocusEvent('focusout', { bubbles: true })));
  await settle();
}

describe('settings page', () => {
  it('shows "Loading…" until the settings arrive, then its cards in order', async () => {
    let answer!: (c: Config) => void;
    await mount({ GetConfig: () => new Promise((r) => (answer = r)) });
    expect(view.el.textContent).toBe('Loading…');
    await act(async () => answer(baseConfig));
    await settle();
    const order = [...view.el.querySelectorAll('[data-card], [data-slot^="settings-"]')].map(
      (el) => el.getAttribute('data-card') ?? el.getAttribute('data-slot'),
    );
    expect(order).toEqual([
      'library',
      'backupRoot',
      'archiveRoot',
      'steamGridDbKey',
      'language',
      'retention',
      'watcher',
      'tv',
      'tiles',
      'updates',
      'sound',
      'devices',
      'gamepads',
      'streaming',
      'autologon',
      'shell',
    ]);
    expect($('[data-card="backupRoot"] .settings-caption').textContent).toBe('Папка бэкапов');
    expect($<HTMLButtonElement>('[data-testid="pick-monitor"]').disabled).toBe(true);
  });

  describe('backup folder', () => {
    it.each([
      ['the same folder again', 'C:\\Backups', 5, []],
      ['a cancelled dialog', '', 5, []],
      ['a new folder while the old one is empty', 'D:\\New', 0, ['GetBackupRootUsage', 'SetBackupRoot']],
    ])('%s', async (_what, picked, files, calls) => {
      const fake = await mount({
        PickFolder: () => picked,
        GetBackupRootUsage: () => ({ path: 'C:\\Backups', files, bytes: 10 }),
        SetBackupRoot: () => null,
      });
      const start = fake.calls.length;
      await click('[data-testid="pick-backup-root"]');
      expect(
        fake.calls
          .slice(start)
          .map((c) => c.method)
          .filter((m) => m !== 'PickFolder'),
      ).toEqual(calls);
      expect($('[data-testid="move-dialog"]')).toBeNull();
      if (calls.length) expect($<HTMLInputElement>('[data-testid="backup-root"]').value).toBe('D:\\New');
    });

    // The page in a browser: no window, so no folder dialog. The same
    // control takes a typed folder, which the program checks as it would the
    // dialog's answer; its refusal stays in the dialog.
    it('without a window the folder is typed and checked', async () => {
      const fake = await mount({
        PickFolder: () => Promise.reject(new Error('folder dialog is not available without a window')),
        CheckTypedFolder: (typed: string) =>
          typed === '/srv/backups' ? 'Z:\\srv\\backups' : Promise.reject(new Error(`папка не найдена: ${typed}`)),
        GetBackupRootUsage: () => ({ path: 'C:\\Backups', files: 0, bytes: 0 }),
        SetBackupRoot: () => null,
      });
      const typeAndSubmit = async (text: string) => {
        const input = $<HTMLInputElement>('[data-testid="typed-folder-path"]');
        await act(async () => {
          input.value = text;
          input.dispatchEvent(new Event('input', { bubbles: true }));
        });
        await click('[data-action="use-folder"]');
      };
      await click('[data-testid="pick-backup-root"]');
      await typeAndSubmit('/nowhere');
      expect($('[data-testid="typed-folder-error"]').textContent).toBe('папка не найдена: /nowhere');
      expect(fake.callsOf('SetBackupRoot')).toEqual([]);
      await typeAndSubmit('/srv/backups');
      expect($('[data-testid="typed-folder"]')).toBeNull();
      expect(fake.callsOf('CheckTypedFolder')).toEqual([['/nowhere'], ['/srv/backups']]);
      expect(fake.callsOf('SetBackupRoot')).toEqual([['Z:\\srv\\backups']]);
      expect(toasts(fake)).toEqual([]);
    });

    it('a folder dialog that refuses shows its text and changes nothing', async () => {
      const fake = await mount({ PickFolder: () => Promise.reject(new Error('no folder dialog without a display')) });
      await click('[data-testid="pick-backup-root"]');
      expect(toasts(fake)).toEqual([['error', 'no folder dialog without a display']]);
      expect(fake.callsOf('GetBackupRootUsage')).toEqual([]);
    });

    it.each([
      ['move', true, 3, 'info', ' 3 файлов не удалось удалить из старой папки — они остались там.'],
      ['copy', false, 0, 'success', ''],
    ])(
      '%s shows the progress, then the outcome toast and the new folder',
      async (button, deleteOld, leftInOld, level, tail) => {
        let finish!: () => void;
        const fake: FakeBridge = await mount({
          PickFolder: () => 'D:\\New',
          GetBackupRootUsage: () => ({ path: 'C:\\Backups', files: 5, bytes: 2048 }),
          MoveBackupRoot: (path: string) =>
            new Promise(
              (r) =>
                (finish = () =>
                  r({
                    oldRoot: 'C:\\Backups',
                    newRoot: path,
                    copied: 4,
                    alreadyThere: 1,
                    bytes: 2048,
                    rebased: 5,
                    removedOld: true,
                    leftInOld,
                  })),
            ),
        });
        await click('[data-testid="pick-backup-root"]');
        expect($('[data-testid="move-dialog"]').textContent).toContain('В текущей папке 5 файлов (2.0 KB)');
        await click(`[data-move="${button}"]`);
        expect(fake.callsOf('MoveBackupRoot')).toEqual([['D:\\New', deleteOld]]);
        expect($('[data-testid="move-progress"]').textContent).toBe('Проверяю файлы…');
        expect(
          [...document.querySelectorAll<HTMLButtonElement>('[data-testid="move-footer"] button')].map(
            (b) => b.disabled,
          ),
        ).toEqual([true, true, true, true]);
        await act(async () =>
          fake.emit('backuproot:progress', { done: 1, total: 5, doneBytes: 1024, totalBytes: 2048 }),
        );
        expect($('[data-testid="move-progress"]').textContent).toBe('1 / 5 · 1.0 KB / 2.0 KB');
        expect($<HTMLElement>('.settings-bar-fill').style.width).toBe('50%');
        // Escape does not close the dialog while the move runs.
        await act(async () => void window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })));
        expect($('[data-testid="move-dialog"]')).not.toBeNull();
        await act(async () => finish());
        await settle();
        expect(toasts(fake)).toEqual([[level, `Бэкапы перенесены: 5 файлов (2.0 KB скопировано).${tail}`]]);
        expect($('[data-testid="move-dialog"]')).toBeNull();
        expect($<HTMLInputElement>('[data-testid="backup-root"]').value).toBe('D:\\New');
      },
    );

    it('a failed move keeps the dialog open with its buttons and the old folder', async () => {
      const fake = await mount({
        PickFolder: () => 'D:\\New',
        GetBackupRootUsage: () => ({ path: 'C:\\Backups', files: 5, bytes: 2048 }),
        MoveBackupRoot: () => Promise.reject(new Error('disk full')),
      });
      await click('[data-testid="pick-backup-root"]');
      await click('[data-move="move"]');
      expect(toasts(fake)).toEqual([['error', 'Перенос не выполнен, ничего не изменено: disk full']]);
      expect($('[data-testid="move-dialog"]')).not.toBeNull();
      expect(
        [...document.querySelectorAll<HTMLButtonElement>('[data-testid="move-footer"] button')].some((b) => b.disabled),
      ).toBe(false);
      expect($<HTMLInputElement>('[data-testid="backup-root"]').value).toBe('C:\\Backups');
    });
  });

  it.each([
    ['c:\\backups\\', true],
    ['C:\\BACKUPS\\Archive', true],
    ['C:\\Backups2', false],
  ])('archive folder %j refused: %s', async (picked, refused) => {
    const fake = await mount({ PickFolder: () => picked, SetArchiveRoot: () => null });
    await click('[data-testid="pick-archive-root"]');
    if (refused) {
      expect(toasts(fake)).toEqual([['error', 'Выберите папку вне папки бэкапов сейвов.']]);
      expect(fake.callsOf('SetArchiveRoot')).toEqual([]);
    } else {
      expect(fake.callsOf('SetArchiveRoot')).toEqual([[picked]]);
      expect($<HTMLInputElement>('[data-testid="archive-root"]').value).toBe(picked);
    }
  });

  describe('number fields are sent on their change event only', () => {
    it.each([
      ['retention', '5000', 'SetRetentionKeepN', 1000, '1000'],
      ['retention', '', 'SetRetentionKeepN', 0, '0'],
      ['quiet-minutes', '', 'SetWatcherDebounceMinutes', 10, '10'],
      ['quiet-minutes', '90', 'SetWatcherDebounceMinutes', 90, '90'],
    ])('%s %j -> %s(%d)', async (field, text, op, sent, shown) => {
      const fake = await mount({ [op]: () => null });
      expect($<HTMLInputElement>('[data-testid="quiet-minutes"]').value).toBe('10');
      await typeInto(`[data-testid="${field}"]`, '3');
      expect(fake.callsOf(op)).toEqual([]);
      await commit(`[data-testid="${field}"]`, text);
      expect(fake.callsOf(op)).toEqual([[sent]]);
      expect($<HTMLInputElement>(`[data-testid="${field}"]`).value).toBe(shown);
    });

    it('a refused setter leaves the shown value', async () => {
      const fake = await mount({ SetRetentionKeepN: () => Promise.reject(new Error('no')) });
      await commit('[data-testid="retention"]', '7');
      expect(fake.callsOf('SetRetentionKeepN')).toEqual([[7]]);
      expect($<HTMLInputElement>('[data-testid="retention"]').value).toBe('20');
      expect(toasts(fake)).toEqual([]);
    });
  });

  describe('TV', () => {
    it('keeps a MAC typed while the save ran, and takes the normalised one otherwise', async () => {
      let saved = { ...baseConfig };
      let release!: () => void;
      const fake = await mount({
        SetTVWake: (flag: boolean, mac: string, ip: string) =>
          new Promise<void>((r) => {
            saved = {
              ...saved,
              tvWakeOnController: flag,
              tvWakeMac: mac.toUpperCase().replace(/-/g, ':'),
              tvWakeIp: ip,
            };
            release = r;
          }),
        GetConfig: () => saved,
        CheckTV: () => ({ online: true, mac: 'AA:BB:CC:DD:EE:FF' }),
      });
      await typeInto('[data-testid="tv-mac"]', 'aa-bb-cc-dd-ee-ff');
      await blur('[data-testid="tv-mac"]');
      await typeInto('[data-testid="tv-mac"]', 'aa-bb-cc-dd-ee-00');
      await act(async () => release());
      await settle();
      expect($<HTMLInputElement>('[data-testid="tv-mac"]').value).toBe('aa-bb-cc-dd-ee-00');
      await blur('[data-testid="tv-mac"]');
      await act(async () => release());
      await settle();
      expect($<HTMLInputElement>('[data-testid="tv-mac"]').value).toBe('AA:BB:CC:DD:EE:00');
      expect(fake.callsOf('SetTVWake')).toEqual([
        [false, 'aa-bb-cc-dd-ee-ff', ''],
        [false, 'aa-bb-cc-dd-ee-00', ''],
      ]);
    });

    it('a search with one device that has a MAC chooses it at once', async () => {
      const fake = await mount({
        FindTVs: () => [
          { ip: '10.0.0.5', mac: '', name: 'Box' },
          { ip: '10.0.0.7', mac: 'AA:BB', name: 'OLED' },
        ],
        SetTVWake: () => null,
        CheckTV: () => ({ online: true, mac: 'AA:BB' }),
      });
      await click('[data-testid="tv-find"]');
      expect(fake.callsOf('SetTVWake')).toEqual([[false, 'AA:BB', '10.0.0.7']]);
      expect(toasts(fake)).toEqual([['success', 'Телевизор: OLED (10.0.0.7)']]);
      expect($('[data-testid="tv-results"]')).toBeNull();
    });

    it('wake now with a blank MAC sends nothing', async () => {
      const fake = await mount({ SetTVWake: () => null, TestTVWake: () => null });
      await click('[data-testid="tv-wake"]');
      expect(toasts(fake)).toEqual([
        ['error', 'MAC не задан — включи телевизор и нажми «Найти» (или впиши MAC вручную)'],
      ]);
      expect(fake.callsOf('SetTVWake')).toEqual([]);
      expect(fake.callsOf('TestTVWake')).toEqual([]);
    });

    it('wake now polls the status every 3 s until the TV answers', async () => {
      vi.useFakeTimers();
      // mount, the save, then two rounds of the poll
      const answers = [{ online: false }, { online: false }, { online: false }, { online: true, mac: 'AA:BB' }];
      const config = { ...baseConfig, tvWakeMac: 'AA:BB', tvWakeIp: '10.0.0.7' };
      const fake = await mount(
        {
          SetTVWake: () => null,
          TestTVWake: () => null,
          GetConfig: () => config,
          CheckTV: () => answers.shift() ?? { online: true },
        },
        config,
      );
      const before = fake.callsOf('CheckTV').length;
      await click('[data-testid="tv-wake"]');
      expect(toasts(fake)).toEqual([['success', 'Пакет WoL отправлен — телевизор должен включиться']]);
      const after = fake.callsOf('CheckTV').length;
      for (let i = 0; i < 5; i++) {
        await act(async () => void vi.advanceTimersByTime(wakePollMs));
        await settle();
      }
      // the save's own check, then polls until "online"
      expect(after - before).toBe(1);
      expect(fake.callsOf('CheckTV').length - after).toBe(2);
      expect($('[data-testid="tv-status"]').textContent).toBe('● в сети');
    });
  });

  it('an operation the program lacks shows its error text and the card stays usable', async () => {
    const fake = await mount({});
    await click('[data-testid="nvidia-panel"]');
    await click('[data-testid="sound-settings"]');
    expect(toasts(fake)).toEqual([
      ['error', 'Не открылось: unknown method OpenNvidiaControlPanel'],
      ['error', 'Не открылось: unknown method OpenWindowsSoundSettings'],
    ]);
    await click('[data-testid="autologon-tool"]');
    expect($<HTMLButtonElement>('[data-testid="autologon-tool"]').disabled).toBe(false);
  });

  it('a control whose facility this build lacks is disabled and says so', async () => {
    await mount({});
    const nvidia = $<HTMLButtonElement>('[data-testid="nvidia-app"]');
    expect(nvidia.disabled).toBe(true);
    expect(nvidia.title).toBe('недоступно в этой сборке');
    expect(nvidia.textContent).toContain('недоступно в этой сборке');
  });

  it('the cover-art key page opens through OpenURL', async () => {
    const fake = await mount({ OpenURL: () => null });
    await click('[data-testid="grid-key-link"]');
    expect(fake.callsOf('OpenURL')).toEqual([[steamGridKeyPage]]);
    expect(steamGridKeyPage.startsWith('https://')).toBe(true);
  });

  it.each([
    [true, ['DisableShellMode', 'RestoreMonitorConfig', 'QuitApp'], 'Возвращаем рабочий стол…', true],
    [
      false,
      ['DisableShellMode', 'GetShellModeStatus'],
      'Shell mode выключен. Следующий вход вернёт обычный рабочий стол.',
      false,
    ],
  ])('leaving shell mode while running as the shell %s', async (runningAsShell, calls, message, busyKept) => {
    localStorage.setItem('vt:soleMonitorId', 'DP-1');
    const fake = await mount({
      GetShellModeStatus: () => ({ watchdogPresent: true, registered: true, runningAsShell }),
      DisableShellMode: () => null,
      RestoreMonitorConfig: () => null,
      QuitApp: () => null,
    });
    const start = fake.calls.length;
    await click('[data-testid="shell-leave"]');
    expect(
      fake.calls
        .slice(start)
        .map((c) => c.method)
        .filter((m) => m !== 'Toast'),
    ).toEqual(calls);
    expect(toasts(fake)).toEqual([['success', message]]);
    expect(localStorage.getItem('vt:soleMonitorId')).toBe(runningAsShell ? null : 'DP-1');
    expect($<HTMLButtonElement>('[data-testid="shell-leave"]').disabled).toBe(busyKept);
  });

  it('on the desktop face the audio and Bluetooth buttons open their pickers as dialogs, which close by themselves', async () => {
    const devices = [
      { id: 'hdmi', name: 'HDMI / TV', dataFlow: 'render', isDefault: true },
      { id: 'usb', name: 'USB headset', dataFlow: 'render', isDefault: false },
    ];
    const fake = await mount({
      ListAudioDevices: () => devices,
      SetDefaultAudioDevice: () => null,
      ListBluetoothDevices: () => [],
      ScanBluetoothDevices: () => null,
    });
    await click('[data-testid="pick-audio"]');
    const audio = $('.vt-modal-panel [data-device="usb"]');
    expect(audio.closest('[data-testid="audio-picker"]')).not.toBeNull();
    await click('[data-device="usb"]');
    expect(fake.callsOf('SetDefaultAudioDevice')).toEqual([['usb']]);
    expect(toasts(fake)).toEqual([['success', 'Вывод: USB headset']]);
    await click('[data-testid="audio-picker"] [data-action="close"]');
    expect($('[data-testid="audio-picker"]')).toBeNull();

    await click('[data-testid="pick-bluetooth"]');
    expect($('.vt-modal-panel')?.closest('[data-testid="bluetooth-picker"]')).not.toBeNull();
    await act(async () => void window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })));
    await settle();
    expect($('[data-testid="bluetooth-picker"]')).toBeNull();
    // Opened again, as often as the user asks.
    await click('[data-testid="pick-audio"]');
    expect($('[data-testid="audio-picker"]')).not.toBeNull();
  });

  it('a TV save whose re-read fails keeps the shown settings', async () => {
    let reads = 0;
    const fake = await mount({
      GetConfig: () => {
        if (reads++ > 0) throw new Error('settings unreadable');
        return { ...baseConfig, tvWakeIp: '', retentionKeepN: 20 };
      },
      SetTVWake: () => null,
    });
    await click('[data-testid="tv-on-controller"]');
    expect(fake.callsOf('SetTVWake')).toEqual([[true, '', '']]);
    expect($<HTMLInputElement>('[data-testid="tv-on-controller"]').checked).toBe(true);
    expect($<HTMLInputElement>('[data-testid="backup-root"]').value).toBe('C:\\Backups');
    expect($<HTMLInputElement>('[data-testid="retention"]').value).toBe('20');
  });

  it('a failed QuitApp after leaving shell mode says that the program did not close', async () => {
    const fake = await mount({
      GetShellModeStatus: () => ({ watchdogPresent: true, registered: true, runningAsShell: true }),
      DisableShellMode: () => null,
      RestoreMonitorConfig: () => null,
      QuitApp: () => Promise.reject(new Error('quit refused')),
    });
    await click('[data-testid="shell-leave"]');
    expect(toasts(fake)).toEqual([
      ['success', 'Возвращаем рабочий стол…'],
      ['error', 'Shell mode выключен, но Velmorant не закрылся: quit refused'],
    ]);
    expect($<HTMLButtonElement>('[data-testid="shell-leave"]').disabled).toBe(false);
  });

  it('releases the move progress subscription on unmount', async () => {
    const fake = await mount({});
    expect(fake.listenerCount('backuproot:progress')).toBe(1);
    render(null, view.el);
    expect(fake.listenerCount('backuproot:progress')).toBe(0);
  });
});
