// @vitest-environment happy-dom
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { GameView } from '../records';
import { createPageStores, StoresContext } from '../stores/page';
import { answerConfirm } from '../testing/dialogs';
import { createFakeBridge, flush, type Handler } from '../testing/fakeBridge';
import { SwitchPage } from './SwitchPage';

let container: HTMLElement;
beforeEach(() => {
  container = document.createElement('div');
  document.body.appendChild(container);
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  render(null, container);
  document.body.innerHTML = '';
  vi.restoreAllMocks();
});

const games: GameView[] = [
  { game: { id: 'g1', name: 'Hades' }, saveLocations: [{ id: 'loc1', path: 'C:\\Saves\\Hades', kind: 'folder' }] },
];
const library = {
  scannedAt: 100,
  titles: [
    {
      name: 'Hades™',
      installed: true,
      entries: [
        { name: 'Anna', kind: 'profile', fileCount: 2, sizeBytes: 10 },
        { name: 'Bob', kind: 'profile', fileCount: 1, sizeBytes: 10 },
      ],
    },
    { name: 'Empty', installed: false, entries: [{ name: 'Anna', kind: 'profile', fileCount: 0 }] },
  ],
};
const backup = {
  title: 'Hades™',
  profile: 'Anna',
  createdAt: 50,
  fileCount: 2,
  totalBytes: 10,
  sizeOnDisk: 8,
  archivePath: 'C:\\B\\.switch\\h.zip',
};

async function mount(handlers: Record<string, Handler>) {
  const fake = createFakeBridge({ GetSwitchStatus: () => ({ connected: true, serial: 'XAW1' }), ...handlers });
  const stores = createPageStores(fake.App, fake.on);
  stores.switchState.connect();
  const toasts: { level: string; message: string }[] = [];
  fake.on('toast', (t) => toasts.push(t));
  await act(async () => {
    render(
      <StoresContext.Provider value={stores}>
        <SwitchPage games={games} />
      </StoresContext.Provider>,
      container,
    );
  });
  await settle();
  return { fake, toasts };
}
const settle = () => act(async () => void (await flush(10)));
const q = <T extends Element = HTMLElement>(sel: string) => document.querySelector<T>(sel);
const click = async (sel: string) => {
  const el = q(sel);
  if (!el) throw new Error(`nothing matches ${sel}`);
  await act(async () => el.click());
  await settle();
};

describe('Switch page', () => {
  it('scans, hides titles without saves, backs up every profile and reports the outcome', async () => {
    const { fake, toasts } = await mount({
      ScanSwitch: () => library,
      ListSwitchBackups: () => [],
      BackupSwitchSelection: () => [{ skipped: true }, { error: 'USB' }],
    });
    await click('[data-action="scan"]');
    expect(toasts.at(-1)).toEqual({ level: 'success', message: 'Найдено игр на консоли: 2' });
    expect([...document.querySelectorAll('[data-title]')].map((r) => r.getAttribute('data-title'))).toEqual(['Hades™']);
    await click('[data-select="profiles"]');
    expect(q('[data-action="backup"]')?.textContent).toBe('Забэкапить выбранное (2)');
    await click('[data-action="backup"]');
    expect(fake.callsOf('BackupSwitchSelection')).toEqual([
      [
        [
          { title: 'Hades™', profile: 'Anna' },
          { title: 'Hades™', profile: 'Bob' },
        ],
      ],
    ]);
    expect(toasts.at(-1)).toEqual({ level: 'error', message: 'Бэкап: создано 0, без изменений 1, ошибок 1' });
    expect(fake.callsOf('ListSwitchBackups')).toHaveLength(2);
  });

  it('transfers to the PC into the only matching folder after the confirmation', async () => {
    const { fake, toasts } = await mount({
      ScanSwitch: () => library,
      ListSwitchBackups: () => [],
      TransferSwitchToPC: () => ({ files: 2 }),
    });
    await click('[data-action="scan"]');
    await click('[data-entry="Anna"] [data-action="transfer"]');
    expect(q<HTMLSelectElement>('[data-testid="folder"]')?.value).toBe('loc1');
    await click('.vt-modal-panel [data-action="run"]');
    expect(q('.vt-modal-panel .vt-pre-line')?.textContent).toContain('Файлы сейва «Hades™ / Anna» будут скопированы');
    await act(async () => answerConfirm(true));
    await settle();
    expect(fake.callsOf('TransferSwitchToPC')).toEqual([['Hades™', 'Anna', 'loc1']]);
    expect(toasts.at(-1)).toEqual({ level: 'success', message: 'Перенесено файлов: 2' });
  });

  it.each([
    ['another profile', 'Bob', true],
    ['the same profile', 'Anna', false],
  ])('restoring to %s warns only when it differs', async (_n, profile, warns) => {
    const { fake } = await mount({
      ListSwitchBackups: () => [backup],
      GetSwitchTitleEntries: () => library.titles[0].entries,
      RestoreSwitchBackupToConsole: () => null,
    });
    await click('[data-action="restore"]');
    const select = q<HTMLSelectElement>('[data-testid="profile"]')!;
    await act(async () => {
      select.value = profile;
      select.dispatchEvent(new Event('change'));
    });
    expect(q('[data-testid="other-profile"]') !== null).toBe(warns);
    await click('.vt-modal-panel [data-action="run"]');
    expect(q('.vt-pre-line')?.textContent?.includes('Это ДРУГОЙ профиль')).toBe(warns);
    await act(async () => answerConfirm(true));
    await settle();
    expect(fake.callsOf('RestoreSwitchBackupToConsole')).toEqual([['C:\\B\\.switch\\h.zip', 'Hades™', profile]]);
  });

  it('shows a refused scan unchanged', async () => {
    const { toasts } = await mount({
      ListSwitchBackups: () => [],
      ScanSwitch: () => {
        throw new Error('Switch не подключён по MTP (запусти MTP-режим в DBI)');
      },
    });
    await click('[data-action="scan"]');
    expect(toasts.at(-1)).toEqual({ level: 'error', message: 'Switch не подключён по MTP (запусти MTP-режим в DBI)' });
  });
});
