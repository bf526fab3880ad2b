// @vitest-environment happy-dom
import { act } from 'preact/test-utils';
import { describe, expect, it, vi } from 'vitest';
import type { GameView } from '../records';
import { createFakeBridge, type Handler } from '../testing/fakeBridge';
import { mountInStores, query, settle, testContainer } from '../testing/mountPage';
import { backView, ConsoleSwitchOverlay, type View } from './ConsoleSwitchOverlay';
import { nav, pad, press, testClock } from './testing';

const view = testContainer();

const library = {
  titles: [
    {
      name: 'Zelda',
      entries: [
        { name: 'Link', kind: 'profile', fileCount: 3, sizeBytes: 2048 },
        { name: 'Empty', kind: 'profile', fileCount: 0 },
      ],
    },
  ],
};
const backup = {
  title: 'Zelda',
  profile: 'Link',
  createdAt: 1_700_000_000,
  fileCount: 3,
  archivePath: 'B:\\.switch\\zelda\\a.zip',
  sizeOnDisk: 1000,
};
const games: GameView[] = [
  { game: { id: 'g', name: 'Zelda' }, saveLocations: [{ id: 'loc1', path: 'C:\\Saves\\Zelda', kind: 'dir' }] },
  { game: { id: 'h', name: 'Other' }, saveLocations: [{ id: 'loc2', path: 'C:\\Saves\\Other', kind: 'dir' }] },
];

async function mount(connected: boolean, handlers: Record<string, Handler> = {}) {
  const fake = createFakeBridge({
    GetControllerKind: () => '',
    ScanSwitch: () => library,
    ListSwitchBackups: () => [backup],
    BackupSwitchSelection: (sel: unknown[]) => sel.map(() => ({})),
    TransferSwitchToPC: () => ({ files: 3 }),
    TransferPCToSwitch: () => null,
    ExtractSwitchBackupToPC: () => ({}),
    RestoreSwitchBackupToConsole: () => null,
    GetSwitchTitleEntries: () => [
      { name: 'Link', kind: 'profile', fileCount: 3, sizeBytes: 2048 },
      { name: 'Zelda2', kind: 'profile', fileCount: 1, sizeBytes: 10 },
    ],
    ...handlers,
  });
  const toasts: string[] = [];
  fake.on('toast', (p: any) => toasts.push(`${p.level}: ${p.message}`));
  const played: string[] = [];
  const closed = vi.fn();
  const clock = testClock();
  await mountInStores(
    view.el,
    fake,
    <ConsoleSwitchOverlay
      status={{ connected, serial: 'XAW1' }}
      games={games}
      onClose={closed}
      play={(n) => played.push(n)}
      now={clock.now}
    />,
  );
  const step = async (dir: string) => {
    clock.advance(150);
    await nav(fake, dir);
  };
  return { fake, toasts, played, closed, step };
}
const state = () => ({
  view: query('[data-testid="console-switch"]').getAttribute('data-view'),
  title: query('[data-testid="switch-title"]').textContent,
  items: [...document.querySelectorAll('[data-item]')].map((e) => e.querySelector('b')!.textContent),
});

describe('where back leads', () => {
  const b = backup;
  it.each<[View, View | null]>([
    [{ kind: 'list' }, null],
    [{ kind: 'actions', title: 'Z', profile: 'L' }, { kind: 'list' }],
    [
      { kind: 'pickLoc', title: 'Z', profile: 'L', dir: 'toPC', all: true },
      { kind: 'actions', title: 'Z', profile: 'L' },
    ],
    [{ kind: 'restoreDest', backup: b }, { kind: 'list' }],
    [
      { kind: 'restoreProfile', backup: b },
      { kind: 'restoreDest', backup: b },
    ],
    [
      { kind: 'restoreLoc', backup: b, all: false },
      { kind: 'restoreDest', backup: b },
    ],
  ])('%o -> %o', (from, to) => expect(backView(from)).toEqual(to));
});

describe('console Switch overlay', () => {
  it('B from a step down is back at the row that led on, scrolled as it was, level by level', async () => {
    const titles = ['Alpha', 'Bravo', 'Charlie'].map((name) => ({
      name,
      entries: [{ name: 'Link', kind: 'profile', fileCount: 1, sizeBytes: 10 }],
    }));
    const m = await mount(true, { ScanSwitch: () => ({ titles }) });
    const focused = () => query('[data-item][data-focused="true"]')?.getAttribute('data-item') ?? null;
    const items = () => query('.console-switch-items');
    await m.step('down');
    await m.step('down');
    const row = focused();
    expect(row).toContain('Charlie');
    items().scrollTop = 90;
    await pad(m.fake, 'x');
    expect(state()).toMatchObject({ view: 'actions', title: 'Charlie · Link' });
    expect(focused()).toBe('backup');
    await m.step('down');
    await pad(m.fake, 'a');
    expect(state().view).toBe('pickLoc');
    await pad(m.fake, 'b');
    expect(state().view).toBe('actions');
    expect(focused()).toBe('toPC');
    await pad(m.fake, 'b');
    expect(state().view).toBe('list');
    expect(focused()).toBe(row);
    expect(items().scrollTop).toBe(90);
    // A step down again starts at the top of its list.
    await pad(m.fake, 'x');
    expect(focused()).toBe('backup');
  });

  it('lists the console saves with files, toggles them with A and backs up the selection with Y', async () => {
    const m = await mount(true);
    expect(state()).toEqual({ view: 'list', title: 'Switch · сейвы консоли', items: ['Zelda'] });
    expect(query('[data-item]').textContent).toContain('Link · 3 ф · 2.0 KB · ⛁1');
    await pad(m.fake, 'y');
    expect(m.fake.callsOf('BackupSwitchSelection')).toEqual([]);
    await pad(m.fake, 'a');
    expect(query('[data-testid="switch-status"]').textContent).toContain('выбрано: 1');
    await pad(m.fake, 'y');
    expect(m.fake.callsOf('BackupSwitchSelection')).toEqual([[[{ title: 'Zelda', profile: 'Link' }]]]);
    expect(m.toasts).toEqual(['success: Бэкап: создано 1, без изменений 0']);
  });

  it('X → actions → Switch → ПК → folder → confirm copies to the PC and returns to the list', async () => {
    const m = await mount(true);
    await pad(m.fake, 'x');
    expect(state()).toMatchObject({ view: 'actions', title: 'Zelda · Link' });
    await m.step('down');
    await pad(m.fake, 'a');
    expect(state()).toEqual({
      view: 'pickLoc',
      title: 'Куда положить на ПК',
      items: ['Zelda — C:\\Saves\\Zelda', 'Выбрать папку вручную…'],
    });
    await m.step('down');
    await pad(m.fake, 'a'); // the manual item shows every folder
    expect(state().items).toEqual(['Other — C:\\Saves\\Other', 'Zelda — C:\\Saves\\Zelda']);
    // Down from the last item reaches the footer button, and up comes back.
    await m.step('down');
    expect(query('[data-action="back"]').getAttribute('data-focused')).toBe('true');
    await m.step('up');
    await pad(m.fake, 'a');
    expect(state().view).toBe('confirm');
    expect(query('.console-confirm-box').textContent).toContain('Скопировать сейв «Zelda / Link»');
    await pad(m.fake, 'a');
    expect(m.fake.callsOf('TransferSwitchToPC')).toEqual([['Zelda', 'Link', 'loc1']]);
    expect(m.toasts).toEqual(['success: Перенесено файлов: 3']);
    expect(state().view).toBe('list');
  });

  it('ПК → Switch passes the folder first and reads the backups again', async () => {
    const m = await mount(true);
    await pad(m.fake, 'x');
    await m.step('down');
    await m.step('down');
    await pad(m.fake, 'a');
    expect(state().title).toBe('Что взять с ПК');
    await pad(m.fake, 'a');
    await pad(m.fake, 'a');
    expect(m.fake.callsOf('TransferPCToSwitch')).toEqual([['loc1', 'Zelda', 'Link']]);
    expect(m.fake.callsOf('ListSwitchBackups')).toHaveLength(2);
  });

  it('a declined restore returns to the profiles, still shown; B steps back view by view', async () => {
    const m = await mount(true);
    await pad(m.fake, 'rb');
    expect(state().title).toBe('Switch · бэкапы');
    await pad(m.fake, 'a');
    expect(state()).toMatchObject({ view: 'restoreDest', title: 'Восстановить · Zelda' });
    await pad(m.fake, 'a');
    expect(state()).toMatchObject({ view: 'restoreProfile', items: ['Link', 'Zelda2'] });
    await m.step('down');
    await pad(m.fake, 'a');
    expect(query('.console-confirm-box').textContent).toContain('Это ДРУГОЙ профиль');
    await m.step('down');
    await pad(m.fake, 'a'); // Отмена
    expect(state()).toMatchObject({ view: 'restoreProfile', items: ['Link', 'Zelda2'] });
    expect(m.fake.callsOf('GetSwitchTitleEntries')).toHaveLength(1);
    await pad(m.fake, 'b');
    expect(state().view).toBe('restoreDest');
    await pad(m.fake, 'b');
    expect(state().view).toBe('list');
    expect(m.closed).not.toHaveBeenCalled();
    await press('Escape');
    expect(m.closed).toHaveBeenCalledTimes(1);
  });

  it('without a console: the backups are listed, and a restore shows the refusal in the status row', async () => {
    const m = await mount(false, {
      GetSwitchTitleEntries: () => {
        throw new Error('Switch не подключён');
      },
    });
    expect(m.fake.callsOf('ScanSwitch')).toEqual([]);
    expect(query('[data-testid="switch-empty"]').textContent).toBe(
      'Switch не подключён. Подключи консоль и запусти MTP-режим в DBI.',
    );
    expect(query('[data-testid="switch-status"]').textContent).toContain('не подключён');
    await press('Tab');
    expect(state().items).toEqual(['Zelda']);
    await pad(m.fake, 'a');
    await pad(m.fake, 'a');
    await settle();
    expect(query('[data-testid="switch-status"]').textContent).toContain('Switch не подключён');
    expect(query('[data-testid="switch-empty"]').textContent).toBe('Подходящей игры на этом ПК не найдено.');
  });

  it('clears the refusal of one reading when the next one answers', async () => {
    let refusals = 1;
    const m = await mount(true, {
      GetSwitchTitleEntries: () => {
        if (refusals-- > 0) throw new Error('MTP: устройство занято');
        return [{ name: 'Link', kind: 'profile', fileCount: 3, sizeBytes: 2048 }];
      },
    });
    await pad(m.fake, 'rb');
    await pad(m.fake, 'a');
    await pad(m.fake, 'a');
    await settle();
    expect(query('[data-testid="switch-status"]').textContent).toContain('MTP: устройство занято');
    await pad(m.fake, 'b');
    await pad(m.fake, 'a');
    await settle();
    expect(state()).toMatchObject({ view: 'restoreProfile', items: ['Link'] });
    expect(query('[data-testid="switch-status"]').textContent).not.toContain('MTP');
  });

  // The footer button is a place of the walk: the pad and the arrows reach
  // "Закрыть" after the last row, and A there closes the overlay.
  it('the pad and the arrows reach "Закрыть" after the last row', async () => {
    const m = await mount(true);
    for (let i = 0; i < 5; i++) await m.step('down');
    const footer = query('[data-action="back"]');
    expect(footer.getAttribute('data-focused')).toBe('true');
    expect(footer.textContent).toBe('Закрыть (B / Esc)');
    expect(document.querySelectorAll('[data-focused="true"]')).toHaveLength(1);
    await pad(m.fake, 'a');
    expect(m.closed).toHaveBeenCalled();
  });

  it('ignores input while a job runs', async () => {
    let finish: () => void = () => {};
    const m = await mount(true, {
      BackupSwitchSelection: () => new Promise<unknown[]>((r) => (finish = () => r([{}]))),
    });
    await pad(m.fake, 'x');
    await pad(m.fake, 'a'); // back up now
    expect(query('[data-testid="switch-status"]').textContent).toContain('работаю…');
    await pad(m.fake, 'x');
    await pad(m.fake, 'b');
    expect(state().view).toBe('list');
    expect(m.closed).not.toHaveBeenCalled();
    await act(async () => finish());
    await settle();
    expect(query('[data-testid="switch-status"]').textContent).not.toContain('работаю…');
  });
});
