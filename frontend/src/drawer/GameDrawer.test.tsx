// @vitest-environment happy-dom
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { GameView, SaveLocation } from '../records';
import { createPageStores, StoresContext } from '../stores/page';
import { createFakeBridge, deferred, flush, type Handler } from '../testing/fakeBridge';
import { answerConfirm } from '../testing/dialogs';
import { GameDrawer } from './GameDrawer';

let container: HTMLElement;
beforeEach(() => {
  container = document.createElement('div');
  document.body.appendChild(container);
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  render(null, container);
  document.body.innerHTML = '';
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const loc = (id: string, path: string, hint = ''): SaveLocation => ({
  id,
  path,
  kind: 'folder',
  sourceHint: hint,
  fileCount: 3,
  sizeBytes: 2048,
  mtime: 0,
});
const snap = {
  id: 'snap1',
  archivePath: 'C:\\LorvenBackup\\a.zip',
  createdAt: 1,
  trigger: 'manual',
  totalBytes: 10,
  compressedBytes: 5,
  fileCount: 2,
};
const game = (extra: Partial<GameView> = {}): GameView => ({
  game: { id: 'g1', name: 'Hades' },
  installations: [{ id: 'i1', source: 'steam', rootPath: 'C:\\Games\\Hades', exePath: 'C:\\Games\\Hades\\Hades.exe' }],
  saveLocations: [loc('s1', 'C:\\Saves\\Hades')],
  snapshots: [snap],
  installed: true,
  ...extra,
});

async function mount(view: GameView, handlers: Record<string, Handler> = {}) {
  const fake = createFakeBridge({ ListPlaySessions: () => [], GetRunState: () => ({ phase: 'idle' }), ...handlers });
  const stores = createPageStores(fake.App, fake.on);
  const changed = vi.fn();
  const closed = vi.fn();
  await act(async () => {
    render(
      <StoresContext.Provider value={stores}>
        <GameDrawer view={view} onClose={closed} onChanged={changed} />
      </StoresContext.Provider>,
      container,
    );
  });
  await act(async () => void (await flush(10)));
  return { fake, changed, closed };
}

const click = (selector: string) =>
  act(async () => {
    const el = container.querySelector(selector) as HTMLElement | null;
    if (!el) throw new Error(`nothing matches ${selector}`);
    el.click();
  });
const settle = () => act(async () => void (await flush(10)));
const text = (selector: string) => container.querySelector(selector)?.textContent ?? null;

describe('game drawer actions', () => {
  it.each<[string, Handler, string[][], number]>([
    [
      'a backup that makes two snapshots',
      () => ({ snapshots: [snap, snap], failures: [] }),
      [
        ['info', 'Бэкаплю Hades…'],
        ['success', 'Бэкап готов: 2 новых снимка'],
      ],
      1,
    ],
    [
      'a backup that makes one',
      () => ({ snapshots: [snap], failures: [] }),
      [
        ['info', 'Бэкаплю Hades…'],
        ['success', 'Бэкап готов: 1 новый снимок'],
      ],
      1,
    ],
    [
      'a backup that could not read every file',
      () => ({
        snapshots: [snap, { ...snap, id: 'snap2', note: 'не прочитано и не вошло в снимок файлов: 1 (busy.sav)' }],
        failures: [],
      }),
      [
        ['info', 'Бэкаплю Hades…'],
        ['warning', 'Бэкап готов: 2 новых снимка. не прочитано и не вошло в снимок файлов: 1 (busy.sav)'],
      ],
      1,
    ],
    [
      'a backup whose location could not be saved is an error, not "nothing changed"',
      () => ({
        snapshots: [],
        failures: [
          {
            locationId: 's1',
            path: 'C:\\Saves\\Hades',
            error: 'не удалось сохранить C:\\Saves\\Hades: нет места на диске',
          },
        ],
      }),
      [
        ['info', 'Бэкаплю Hades…'],
        ['error', 'не удалось сохранить C:\\Saves\\Hades: нет места на диске'],
      ],
      1,
    ],
    [
      'a backup that made one snapshot and failed another location',
      () => ({
        snapshots: [snap],
        failures: [
          { locationId: 's2', path: 'D:\\Ext', error: 'не удалось сохранить D:\\Ext: папка бэкапов недоступна: D:\\B' },
        ],
      }),
      [
        ['info', 'Бэкаплю Hades…'],
        ['error', 'Бэкап готов: 1 новый снимок. не удалось сохранить D:\\Ext: папка бэкапов недоступна: D:\\B'],
      ],
      1,
    ],
    [
      'a backup with nothing new',
      () => ({ snapshots: [], failures: [] }),
      [
        ['info', 'Бэкаплю Hades…'],
        ['info', 'Сейв не изменился с прошлого бэкапа — новый снимок не нужен'],
      ],
      1,
    ],
    [
      'a refused backup',
      () => Promise.reject(new Error('игра запущена')),
      [
        ['info', 'Бэкаплю Hades…'],
        ['error', 'Бэкап не удался: игра запущена'],
      ],
      0,
    ],
  ])('%s', async (_what, backupGame, toasts, reloads) => {
    const { fake, changed } = await mount(game(), { BackupGame: backupGame });
    await click('[data-action="backup"]');
    await settle();
    expect(fake.callsOf('BackupGame')).toEqual([['g1']]);
    expect(fake.callsOf('Toast')).toEqual(toasts);
    expect(changed).toHaveBeenCalledTimes(reloads);
    expect(container.querySelector('[data-action="backup"]')?.hasAttribute('disabled')).toBe(false);
  });

  it.each([
    ['delete', '[data-action="delete"]', 'DeleteSnapshot', ['snap1']],
    ['detach', '[data-action="detach"]', 'RemoveSaveLocation', ['s1']],
  ])("a refused %s shows the program's text in an error toast", async (_what, button, op, args) => {
    const { fake, changed } = await mount(game(), { [op]: () => Promise.reject(new Error('снэпшот используется')) });
    await click(button);
    await act(() => answerConfirm(true));
    await settle();
    expect(fake.callsOf(op)).toEqual([args]);
    expect(fake.callsOf('Toast')).toEqual([['error', 'снэпшот используется']]);
    expect(changed).toHaveBeenCalledTimes(1);
  });

  it('shows no migration card with one save location, and migrates first to second by default with two', async () => {
    await mount(game());
    expect(container.querySelector('[data-testid="migration"]')).toBeNull();
    render(null, container);
    const { fake } = await mount(game({ saveLocations: [loc('s1', 'C:\\A', 'steam'), loc('s2', 'D:\\B')] }), {
      MigrateSave: () => ({}),
    });
    expect(text('[data-testid="migrate-from"] option')).toBe('steam: …C:\\A');
    await click('[data-action="migrate"]');
    expect(document.querySelector('.vt-modal-body')?.textContent).toBe(
      'Файлы из\nC:\\A\nбудут скопированы в\nD:\\B\n(одноимённые перезапишутся). Текущее состояние назначения сначала забэкапится.',
    );
    await act(() => answerConfirm(true));
    await settle();
    expect(fake.callsOf('MigrateSave')).toEqual([['g1', 's1', 's2']]);
    expect(fake.callsOf('Toast')).toEqual([['success', 'Сейвы перенесены (создан preMigrate-бэкап).']]);
  });

  it('refuses to migrate a location onto itself', async () => {
    const { fake } = await mount(game({ saveLocations: [loc('s1', 'C:\\A'), loc('s2', 'D:\\B')] }));
    const to = container.querySelector('[data-testid="migrate-to"]') as HTMLSelectElement;
    await act(async () => {
      to.value = 's1';
      to.dispatchEvent(new Event('change'));
    });
    await click('[data-action="migrate"]');
    await settle();
    expect(fake.callsOf('Toast')).toEqual([['error', 'Выбери разные источник и назначение']]);
    expect(fake.callsOf('MigrateSave')).toEqual([]);
  });
});

describe('restore', () => {
  it('shows the first phase pulsing until events come, then the phases, then the verified result', async () => {
    const call = deferred();
    const { fake, changed } = await mount(game(), { RestoreSnapshot: () => call.promise });
    await click('[data-action="restore"]');
    await act(() => answerConfirm(true));
    expect(fake.callsOf('RestoreSnapshot')).toEqual([['snap1', true]]);
    expect(text('[data-testid="restore-progress"] .restore-progress-line')).toBe('1/3 · Сохраняю текущий сейв…');
    expect(container.querySelector('.restore-fill')?.classList.contains('animate-pulse')).toBe(true);
    expect(text('[data-action="restore"]')).toBe('↻ Восстанавливаю…');
    expect(container.querySelector('[data-action="restore"]')?.hasAttribute('disabled')).toBe(true);

    await act(async () =>
      fake.emit('restore:progress', { snapshotId: 'snap1', phase: 'extract', done: 1024, total: 4096 }),
    );
    expect(text('[data-testid="restore-progress"] .restore-progress-line')).toBe(
      '2/3 · Записываю файлы из бэкапа…1.0 KB / 4.0 KB',
    );
    expect((container.querySelector('.restore-fill') as HTMLElement).style.width).toBe('25%');
    await act(async () => fake.emit('restore:progress', { snapshotId: 'snap1', phase: 'verify', done: 2, total: 3 }));
    expect(text('[data-testid="restore-progress"] .restore-progress-line')).toBe(
      '3/3 · Сверяю записанное с архивом…2 / 3 файла',
    );

    call.resolve({ dest: 'C:\\Saves\\Hades', files: 3, bytes: 2048, verified: 3, preRestoreSnapshotId: 'snap0' });
    await settle();
    expect(container.querySelector('[data-testid="restore-progress"]')).toBeNull();
    expect([...container.querySelectorAll('[data-testid="restore-outcome"] > *')].map((el) => el.textContent)).toEqual([
      '✓ Восстановлено 3 файла, 2.0 KB — проверено: 3 из 3 совпадают с архивом',
      'в C:\\Saves\\Hades',
      'Что было до восстановления — сохранено отдельным снэпшотом (preRestore, сверху списка).',
    ]);
    expect(fake.callsOf('Toast')).toEqual([['success', 'Сейв восстановлен: 3 файла, 2.0 KB — проверено']]);
    expect(changed).toHaveBeenCalledTimes(1);
  });

  it("shows a refused restore's text under the snapshot and in a toast", async () => {
    const { fake } = await mount(game(), { RestoreSnapshot: () => Promise.reject(new Error('игра «Hades» запущена')) });
    await click('[data-action="restore"]');
    await act(() => answerConfirm(true));
    await settle();
    expect(text('[data-testid="restore-outcome"]')).toBe('✕ Не восстановлено: игра «Hades» запущена');
    expect(fake.callsOf('Toast')).toEqual([['error', 'Восстановление: игра «Hades» запущена']]);
    expect(container.querySelector('[data-action="restore"]')?.hasAttribute('disabled')).toBe(false);
  });

  // The events and the call's answer travel over different connections: the
  // last progress event can come after the answer.
  it.each([
    [
      'a result',
      (call: ReturnType<typeof deferred>) =>
        call.resolve({ dest: 'C:\\Saves\\Hades', files: 2, bytes: 10, verified: 2 }),
      '✓ Восстановлено 2 файла',
    ],
    [
      'an error',
      (call: ReturnType<typeof deferred>) => call.reject(new Error('проверка не прошла')),
      '✕ Не восстановлено: проверка не прошла',
    ],
  ])('ends the restore on %s even when a progress event comes after it', async (_, answer, outcome) => {
    const call = deferred();
    const { fake } = await mount(game(), { RestoreSnapshot: () => call.promise });
    const idle = text('[data-action="restore"]');
    await click('[data-action="restore"]');
    await act(() => answerConfirm(true));
    answer(call);
    await settle();
    await act(async () => fake.emit('restore:progress', { snapshotId: 'snap1', phase: 'verify', done: 2, total: 2 }));
    expect(container.querySelector('[data-testid="restore-progress"]')).toBeNull();
    expect(text('[data-testid="restore-outcome"]')).toContain(outcome);
    expect(text('[data-action="restore"]')).toBe(idle);
    expect(container.querySelector('[data-action="restore"]')?.hasAttribute('disabled')).toBe(false);
  });

  it.each([
    ['A confirms', 'a', [['snap1', true]]],
    ['B cancels', 'b', []],
    ['Back cancels', 'back', []],
  ])(
    'a confirmation over the drawer answers the pad: %s, and the drawer beneath does not act on it',
    async (_what, button, restores) => {
      // The confirmations of the tests before count as open until their next task.
      await new Promise((r) => setTimeout(r, 0));
      vi.useFakeTimers();
      const { fake, closed } = await mount(game(), { RestoreSnapshot: () => ({ files: 2, bytes: 10, verified: 2 }) });
      // The drawer's first focus, its close button, is what A would press.
      await act(async () => void vi.advanceTimersByTime(50));
      expect(document.activeElement?.getAttribute('data-action')).toBe('close-drawer');
      await click('[data-action="restore"]');
      expect(document.activeElement?.getAttribute('data-answer')).toBe('confirm');
      await act(async () => fake.emit('controller:button', { button }));
      await act(async () => void vi.advanceTimersByTime(0));
      await settle();
      expect(document.querySelector('.vt-modal-panel')).toBeNull();
      expect(fake.callsOf('RestoreSnapshot')).toEqual(restores);
      expect(closed).not.toHaveBeenCalled();
      // Closed, it gives the pad back to the drawer.
      await act(async () => fake.emit('controller:button', { button: 'b' }));
      expect(closed).toHaveBeenCalledTimes(1);
    },
  );

  it('does nothing when the confirmation is declined', async () => {
    const { fake } = await mount(game(), { RestoreSnapshot: () => ({}) });
    await click('[data-action="restore"]');
    await act(() => answerConfirm(false));
    expect(fake.callsOf('RestoreSnapshot')).toEqual([]);
  });
});

describe('manifest picker', () => {
  it('searches once, 200 ms after the last keystroke, and re-binds to the clicked hit', async () => {
    vi.useFakeTimers();
    const { fake, changed } = await mount(game(), {
      SearchManifest: (q: string) => [{ key: `${q} key`, name: `${q} (2018)`, steamAppId: 42, fileCount: 3 }],
      RematchGame: () => null,
    });
    await click('[data-action="rematch"]');
    const field = container.querySelector('[data-testid="manifest-picker"] input') as HTMLInputElement;
    expect(field.value).toBe('Hades');
    for (const typed of ['Hades I', 'Hades II', 'Hades III']) {
      await act(async () => {
        field.value = typed;
        field.dispatchEvent(new Event('input'));
      });
      await act(async () => void vi.advanceTimersByTime(150));
    }
    expect(fake.callsOf('SearchManifest')).toEqual([]);
    await act(async () => void vi.advanceTimersByTime(50));
    await act(async () => void (await flush(10)));
    expect(fake.callsOf('SearchManifest')).toEqual([['Hades III', 40]]);
    expect(text('.picker-hit')).toBe('Hades III (2018)Steam AppID 42 · 3 путей сейвов');
    await click('.picker-hit');
    await act(async () => void (await flush(10)));
    expect(fake.callsOf('RematchGame')).toEqual([['g1', 'Hades III key']]);
    expect(fake.callsOf('Toast')).toEqual([['success', 'Привязано к Hades III (2018)']]);
    expect(changed).toHaveBeenCalledTimes(1);
    expect(container.querySelector('[data-testid="manifest-picker"]')).toBeNull();
  });

  it('opens with the name selected, so that typing replaces it', async () => {
    await mount(game(), { SearchManifest: () => [] });
    await click('[data-action="rematch"]');
    const field = container.querySelector('[data-testid="manifest-picker"] input') as HTMLInputElement;
    expect(document.activeElement).toBe(field);
    expect([field.selectionStart, field.selectionEnd]).toEqual([0, 'Hades'.length]);
  });

  it('keeps controller input from the drawer, and Escape closes only the picker', async () => {
    const { fake, closed } = await mount(game(), { SearchManifest: () => [] });
    await click('[data-action="rematch"]');
    await act(async () => {
      fake.emit('controller:button', { button: 'b' });
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    });
    expect(closed).not.toHaveBeenCalled();
    expect(container.querySelector('[data-testid="manifest-picker"]')).toBeNull();
    await act(async () => void window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })));
    expect(closed).toHaveBeenCalledTimes(1);
  });
});

describe('play history', () => {
  it('shows a running session with its duration up to now and " (идёт)"', async () => {
    const now = Math.floor(Date.now() / 1000);
    await mount(game({ game: { id: 'g1', name: 'Hades', totalPlaySeconds: 600 } }), {
      ListPlaySessions: () => [
        { id: 'p2', startedAt: now - 125, source: 'auto' },
        { id: 'p1', startedAt: now - 9000, endedAt: now - 8000, durationSeconds: 1000, source: 'auto' },
      ],
    });
    const lines = [...container.querySelectorAll('.session-line')].map((el) => el.lastElementChild?.textContent);
    expect(lines[0]).toMatch(/^2m \d+s \(идёт\)$/);
    expect(lines[1]).toBe('16m 40s');
    expect(text('[data-section="history"] .drawer-section-head span')).toBe('всего: 10m 0s · 2 сессии');
    expect(text('[data-session-id="p2"] .chip')).toBe('▶ играет сейчас');
  });
});
