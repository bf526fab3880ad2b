// @vitest-environment happy-dom
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPageStores, StoresContext } from '../stores/page';
import { createFakeBridge, deferred, flush, type Handler } from '../testing/fakeBridge';
import { answerConfirm } from '../testing/dialogs';
import type { StorageItem, StorageOverview } from './model';
import { quietUninstallRefusal } from './model';
import { StoragePage } from './StoragePage';

let container: HTMLElement;
beforeEach(() => {
  container = document.createElement('div');
  document.body.appendChild(container);
  localStorage.clear();
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  render(null, container);
  document.body.innerHTML = '';
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const gib = 1024 ** 3;
const item = (extra: Partial<StorageItem>): StorageItem => ({
  installationId: 'i1',
  gameId: 'g1',
  gameName: 'Hades',
  source: 'standalone',
  group: 'standalone',
  drive: 'D:',
  rootPath: 'D:\\Games\\Hades',
  sizeBytes: 10 * gib,
  sizeKnown: true,
  methods: ['archive', 'delete'],
  saveCount: 1,
  saveBytes: 2048,
  savesInsideInstall: true,
  saves: [{ path: 'D:\\Games\\Hades\\save', sizeBytes: 2048, mtime: 1, insideInstall: true }],
  ...extra,
});
const overview = (items: StorageItem[]): StorageOverview => ({
  drives: [
    { letter: 'C:', system: true, totalBytes: 100 * gib, freeBytes: 50 * gib, gamesBytes: 0, gamesCount: 0 },
    { letter: 'D:', label: 'Data', totalBytes: 200 * gib, freeBytes: 20 * gib, gamesBytes: 30 * gib, gamesCount: 2 },
  ],
  items,
  archiveRoot: 'E:\\Archive',
});

async function mount(handlers: Record<string, Handler>) {
  const fake = createFakeBridge(handlers);
  const stores = createPageStores(fake.App, fake.on);
  const toasts: { level: string; message: string }[] = [];
  fake.on('toast', (t) => toasts.push(t));
  await act(async () => {
    render(
      <StoresContext.Provider value={stores}>
        <StoragePage />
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

describe('storage page', () => {
  it('previews the freed space on the drive of the hovered game, except for a shared folder', async () => {
    const shared = item({ installationId: 'i2', gameName: 'Shared', sharedFolder: true });
    await mount({ GetStorageOverview: () => overview([item({}), shared]) });
    const hover = async (id: string) =>
      act(async () => void q(`[data-installation="${id}"]`)!.dispatchEvent(new MouseEvent('mouseenter')));
    await hover('i1');
    expect(q('[data-drive="D:"] [data-testid="drive-preview-box"]')?.textContent).toBe(
      '«Hades» освободит 10 GB: свободно 20 GB → 30 GB',
    );
    expect(q('[data-drive="C:"] [data-testid="drive-preview-box"]')).toBeNull();
    await hover('i2');
    expect(q('[data-testid="drive-preview-box"]')).toBeNull();
  });

  it('filters by drive on a card click and clears it on a second click', async () => {
    await mount({ GetStorageOverview: () => overview([item({}), item({ installationId: 'i2', drive: 'C:' })]) });
    expect(q('[data-testid="storage-count"]')?.textContent).toBe('2 из 2 · 20 GB');
    await click('[data-drive="C:"]');
    expect(q('[data-testid="storage-count"]')?.textContent).toBe('1 из 2 · 10 GB');
    expect(q('[data-action="clear-drive"]')?.textContent).toBe('только C: ✕');
    await click('[data-drive="C:"]');
    expect(q('[data-action="clear-drive"]')).toBeNull();
  });

  it('keeps the chosen filter in browser storage merged over the others', async () => {
    await mount({ GetStorageOverview: () => overview([item({})]) });
    const select = q<HTMLSelectElement>('[data-filter="size"]')!;
    await act(async () => {
      select.value = '50';
      select.dispatchEvent(new Event('change'));
    });
    expect(JSON.parse(localStorage.getItem('vt:storagePrefs')!)).toEqual({
      lastPlayed: 'any',
      playtime: 'any',
      size: '50',
      group: 'driveLauncher',
      sort: 'size',
    });
    expect(q('.empty-state')?.textContent).toBe('Под фильтры ничего не подходит.');
  });

  it('reloads once, one second after the last of several size events', async () => {
    vi.useFakeTimers();
    const { fake } = await mount({ GetStorageOverview: () => overview([item({})]) });
    expect(fake.callsOf('GetStorageOverview')).toHaveLength(1);
    for (let i = 0; i < 3; i++) {
      await act(async () => fake.emit('inst:size', {}));
      await act(async () => void vi.advanceTimersByTime(300));
    }
    expect(fake.callsOf('GetStorageOverview')).toHaveLength(1);
    await act(async () => void vi.advanceTimersByTime(700));
    expect(fake.callsOf('GetStorageOverview')).toHaveLength(2);
  });

  it('disables removal of a running game or one without a method, saying why', async () => {
    await mount({
      GetStorageOverview: () =>
        overview([
          item({ installationId: 'r', running: true }),
          item({ installationId: 'b', methods: null, blocked: 'в папке лежат сейвы другой игры' }),
        ]),
    });
    const button = (id: string) => q<HTMLButtonElement>(`[data-installation="${id}"] [data-action="remove"]`)!;
    expect([button('r').disabled, button('r').title]).toEqual([true, 'Игра запущена']);
    expect([button('b').disabled, button('b').title]).toEqual([
      true,
      'Удалить нельзя: в папке лежат сейвы другой игры',
    ]);
  });
});

describe('removal dialog', () => {
  async function openDialog(it_: StorageItem, handlers: Record<string, Handler> = {}) {
    const env = await mount({ GetStorageOverview: () => overview([it_]), ...handlers });
    await click(`[data-installation="${it_.installationId}"] [data-action="remove"]`);
    return env;
  }

  it('archives with the save backup, shows the phases, can stop until the delete phase, and reports the result', async () => {
    const job = deferred();
    const { fake, toasts } = await openDialog(item({}), {
      RemoveGameInstall: () => job.promise,
      CancelStorageJob: () => null,
    });
    expect(q('[data-action="confirm"]')?.textContent).toBe('Архивировать');
    await click('[data-action="confirm"]');
    expect(fake.callsOf('RemoveGameInstall')).toEqual([
      [{ installationId: 'i1', method: 'archive', backupSaves: true, confirmQuiet: false }],
    ]);
    expect(q('[data-testid="phase"]')?.textContent).toBe('Готовлюсь…');
    await act(async () =>
      fake.emit('cleanup:progress', { installationId: 'other', phase: 'delete', done: 1, total: 2 }),
    );
    await act(async () => fake.emit('cleanup:progress', { installationId: 'i1', phase: 'archive', done: 1, total: 4 }));
    expect(q('[data-testid="phase"]')?.textContent).toBe('Архивирую…');
    await click('[data-action="stop"]');
    expect(fake.callsOf('CancelStorageJob')).toHaveLength(1);
    await act(async () => fake.emit('cleanup:progress', { installationId: 'i1', phase: 'delete', done: 1, total: 4 }));
    expect(q('[data-action="stop"]')).toBeNull();
    expect(q('[data-testid="no-stop-note"]')).not.toBeNull();
    job.resolve({ method: 'archive', archiveBytes: gib, freedBytes: 10 * gib, snapshotsTaken: 1 });
    await settle();
    expect(toasts.at(-1)).toEqual({
      level: 'success',
      message: '«Hades» в архиве (1.0 GB), освобождено 10 GB на D:. Бэкап сейвов: 1 снэпшот.',
    });
    expect(q('.vt-modal-panel')).toBeNull();
    expect(fake.callsOf('GetStorageOverview')).toHaveLength(2);
  });

  it('turns the inside-saves warning red when the backup is switched off and opens delete-only items on delete', async () => {
    await openDialog(item({ methods: ['delete'] }));
    expect(q('[data-action="confirm"]')?.className).toContain('btn-danger');
    const box = () => q('[data-testid="saves-warning"]')!;
    expect(box().getAttribute('style')).toContain('#f59e0b');
    const checkbox = q<HTMLInputElement>('[data-testid="backup-saves"]')!;
    await act(async () => {
      checkbox.checked = false;
      checkbox.dispatchEvent(new Event('change'));
    });
    expect(box().textContent).toBe(
      '⚠ Часть сейвов лежит внутри папки игры и удалится вместе с ней. Без бэкапа они пропадут навсегда.',
    );
    expect(box().getAttribute('style')).toContain('#ef4444');
  });

  it('shows a refusal unchanged and closes', async () => {
    const { toasts } = await openDialog(item({}), {
      RemoveGameInstall: () => {
        throw new Error('папка архива не задана в настройках');
      },
    });
    await click('[data-action="confirm"]');
    expect(toasts.at(-1)).toEqual({ level: 'error', message: 'папка архива не задана в настройках' });
    expect(q('.vt-modal-panel')).toBeNull();
  });

  it.each([false, true])(
    'starts a silent uninstaller only after the second confirmation (confirmed %s)',
    async (yes) => {
      const { fake } = await openDialog(item({ methods: ['uninstaller'], uninstallerName: 'Hades' }), {
        RemoveGameInstall: (req: { confirmQuiet: boolean }) => {
          if (!req.confirmQuiet) throw new Error(quietUninstallRefusal);
          return { method: 'uninstaller', pending: true };
        },
      });
      await click('[data-action="confirm"]');
      await act(async () => answerConfirm(yes));
      await settle();
      const sent = fake.callsOf('RemoveGameInstall').map(([r]) => (r as { confirmQuiet: boolean }).confirmQuiet);
      expect(sent).toEqual(yes ? [false, true] : [false]);
    },
  );

  it('shows no free-space forecast for a shared folder', async () => {
    await openDialog(item({ sharedFolder: true }));
    expect(q('[data-testid="forecast"]')?.textContent).toContain('неизвестно сколько');
    expect(q('[data-testid="free-forecast"]')).toBeNull();
  });
});
