// @vitest-environment happy-dom
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { languageStore, setLanguage } from '../i18n/language';
import { reloadEvents } from '../stores/games';
import { createPageStores, type PageStores } from '../stores/page';
import { createFakeBridge, deferred, flush, overHttp, type Handler } from '../testing/fakeBridge';
import { AppRoot, listWaitMs } from './AppRoot';
// The console face is a chunk the page imports when it picks that face; here
// it is loaded ahead, so that the import answers within a test's settling.
import './ConsoleFace';

let container: HTMLElement;

beforeEach(() => {
  container = document.createElement('div');
  document.body.appendChild(container);
  localStorage.clear();
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  render(null, container);
  container.remove();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

// As `ListGames` sends them: the game record nested under "game".
const view = (id: string, name: string, extra: Record<string, unknown> = {}) => ({
  game: { id, name, slug: name.toLowerCase(), hidden: false, createdAt: 1, updatedAt: 1, ...extra },
  installations: [],
  saveLocations: [],
  snapshots: [],
  installed: false,
});
const games = [view('g1', 'Alpha'), view('g2', 'Beta')];

async function mount(handlers: Record<string, Handler> = {}) {
  const fake = createFakeBridge({
    GetConfig: () => ({}),
    GetShellModeStatus: () => ({ runningAsShell: false }),
    GetSwitchStatus: () => ({ connected: false }),
    GetCachedUpdate: () => ({ available: false }),
    ListGames: () => games,
    IsScanning: () => false,
    AppVersion: () => 'v0.19.11',
    ...handlers,
  });
  const stores = createPageStores(fake.App, fake.on);
  await show(stores);
  return { fake, stores };
}

async function show(stores: PageStores) {
  await act(async () => {
    render(<AppRoot stores={stores} />, container);
  });
  await settle();
}

const settle = () => act(async () => void (await flush(10)));
const toastTexts = () => [...container.querySelectorAll('.toast')].map((el) => el.textContent);
const face = () => container.querySelector('[data-face]')?.getAttribute('data-face');

describe('face choice', () => {
  it('stays blank until GetShellModeStatus answers, then shows the desktop face', async () => {
    const shell = deferred();
    const { fake } = await mount({ GetShellModeStatus: () => shell.promise });
    expect(face()).toBe('unknown');
    expect(container.querySelector('.sidebar, .console-face')).toBeNull();
    expect(fake.callsOf('ListGames')).toHaveLength(1);
    shell.resolve({ runningAsShell: false });
    await settle();
    expect(face()).toBe('desktop');
    expect(container.querySelector('.sidebar')).not.toBeNull();
  });

  it('is drawn once the first game list is in too, with its tiles, or without them when the list does not answer in time', async () => {
    const list = deferred();
    await mount({ ListGames: () => list.promise });
    expect(face()).toBe('unknown');
    list.resolve(games);
    await settle();
    expect(face()).toBe('desktop');
    expect(container.querySelectorAll('[data-testid="game-list"] .tile')).toHaveLength(2);
    render(null, container);

    // A list that fails lets the face show at once.
    await mount({ ListGames: () => Promise.reject(new Error('database is locked')) });
    expect(face()).toBe('desktop');
    render(null, container);

    vi.useFakeTimers();
    await mount({ ListGames: () => new Promise(() => {}) });
    expect(face()).toBe('unknown');
    await act(async () => void vi.advanceTimersByTime(listWaitMs - 1));
    await settle();
    expect(face()).toBe('unknown');
    await act(async () => void vi.advanceTimersByTime(1));
    await settle();
    expect(face()).toBe('desktop');
  });

  it('says once, after the face was drawn, that it is shown', async () => {
    const list = deferred();
    const fake = createFakeBridge({
      ListGames: () => list.promise,
      GetShellModeStatus: () => ({ runningAsShell: false }),
    });
    const shown = vi.fn();
    await act(async () => render(<AppRoot stores={createPageStores(fake.App, fake.on)} onShown={shown} />, container));
    await settle();
    expect(shown).not.toHaveBeenCalled();
    list.resolve(games);
    await settle();
    expect([face(), shown.mock.calls.length]).toEqual(['desktop', 0]);
    // The next frame, and a task after it.
    await new Promise<void>((r) => requestAnimationFrame(() => setTimeout(r)));
    expect(shown).toHaveBeenCalledTimes(1);
    await act(async () => fake.emit('scan:done', {}));
    await settle();
    expect(shown).toHaveBeenCalledTimes(1);
  });

  it('makes at its start every call the page asks for before its script has loaded, so no early answer is left to go stale', async () => {
    const html = readFileSync(join(__dirname, '..', '..', 'index.html'), 'utf8');
    const list = /\[('[A-Za-z]+'(?:, '[A-Za-z]+')*)\]\.forEach/.exec(html)![1];
    const early: string[] = JSON.parse(`[${list.replaceAll("'", '"')}]`);
    expect(early).toContain('ListGames');
    const fake = createFakeBridge({ ListGames: () => games });
    const stores = createPageStores(fake.App, fake.on);
    // What the page's script does before its first render, then the root's start.
    stores.games.connect();
    await act(async () => render(<AppRoot stores={stores} />, container));
    const called = new Set(fake.calls.map((c) => c.method));
    expect(early.filter((m) => !called.has(m))).toEqual([]);
  });

  it.each([
    ['running as shell', () => ({ runningAsShell: true }), 'console'],
    ['not the shell', () => ({ runningAsShell: false }), 'desktop'],
    ['a rejection', () => Promise.reject(new Error('unknown method GetShellModeStatus')), 'desktop'],
  ])('%s gives the %s face', async (_what, answer, want) => {
    await mount({ GetShellModeStatus: answer });
    expect(face()).toBe(want);
  });

  it('runs with every not-yet-built operation rejecting', async () => {
    const fake = createFakeBridge({ ListGames: () => games, IsScanning: () => false });
    await show(createPageStores(fake.App, fake.on));
    expect(face()).toBe('desktop');
    expect(container.querySelector('[data-testid="game-list"]')?.getAttribute('data-count')).toBe('2');
  });
});

describe('the program out of reach', () => {
  async function mountOverHttp(runningAsShell: boolean) {
    const fake = createFakeBridge({
      GetConfig: () => ({}),
      GetShellModeStatus: () => ({ runningAsShell }),
      ListGames: () => games,
      IsScanning: () => false,
      AppVersion: () => 'v0.19.11',
    });
    const { bridge, program } = overHttp(fake);
    await show(createPageStores(bridge.App, fake.on, { link: bridge.link }));
    return { fake, program };
  }
  const banner = () => container.querySelector('[data-testid="link-lost"]');
  const retry = () =>
    act(async () => (container.querySelector('[data-action="link-retry"]') as HTMLButtonElement).click());
  const tiles = () => container.querySelectorAll('[data-testid="game-list"] .tile').length;
  const stale = () => container.querySelector('.desktop')?.getAttribute('data-stale') ?? null;

  it.each([
    ['desktop', false, 'ru', 'the program stopped', 'Нет связи с программой'],
    ['desktop', false, 'en', 'the token refused', 'Cannot reach the program'],
    ['console', true, 'en', 'the program stopped', 'Cannot reach the program'],
  ] as const)(
    'the %s face in %s says so when %s, keeps the library marked stale, and a reload that answers clears it',
    async (_face, shell, language, why, title) => {
      setLanguage(language);
      const { fake, program } = await mountOverHttp(shell);
      expect(banner()).toBeNull();
      if (why === 'the program stopped') program.up = false;
      else program.refusesToken = true;
      await act(async () => fake.emit('scan:game', {}));
      await settle();
      expect(banner()?.querySelector('b')?.textContent).toBe(title);
      if (!shell) expect([stale(), tiles()]).toEqual(['true', 2]);
      // Still out of reach: the state stays.
      await retry();
      await settle();
      expect(banner()).not.toBeNull();
      program.up = true;
      program.refusesToken = false;
      const lists = fake.callsOf('ListGames').length;
      await retry();
      await settle();
      expect(fake.callsOf('ListGames').length).toBe(lists + 1);
      expect(banner()).toBeNull();
      if (!shell) expect([stale(), tiles()]).toEqual([null, 2]);
    },
  );

  it('does not claim that no scan was made when the first list never arrived', async () => {
    setLanguage('ru');
    const fake = createFakeBridge({ GetShellModeStatus: () => ({ runningAsShell: false }) });
    const { bridge, program } = overHttp(fake);
    program.up = false;
    await show(createPageStores(bridge.App, fake.on, { link: bridge.link }));
    // Every call failed, so the face is the desktop one (the shell-mode answer never came).
    expect(face()).toBe('desktop');
    expect(banner()).not.toBeNull();
    expect(container.querySelector('[data-testid="empty-state"]')).toBeNull();
    expect(container.textContent).not.toContain('Скан ещё не делался');
  });
});

describe('game list and events', () => {
  it('reloads the list after each listed event and keeps the old list when a fetch fails', async () => {
    const { fake } = await mount();
    for (const name of reloadEvents) {
      const before = fake.callsOf('ListGames').length;
      await act(async () => fake.emit(name, {}));
      await settle();
      expect(fake.callsOf('ListGames').length, name).toBe(before + 1);
    }
    fake.handlers.ListGames = () => Promise.reject(new Error('database is locked'));
    await act(async () => fake.emit('scan:game', {}));
    await settle();
    expect(container.querySelector('[data-testid="game-list"]')?.getAttribute('data-count')).toBe('2');
    expect(console.error).toHaveBeenCalledWith('ListGames:', expect.any(Error));
  });

  it('lists the games by their names, leaves hidden ones out, and swaps the open drawer record on a reload', async () => {
    const { fake } = await mount({ ListGames: () => [...games, view('g3', 'Gamma', { hidden: true })] });
    const names = () =>
      [...container.querySelectorAll('[data-testid="game-list"] .tile-name')].map((b) => b.textContent);
    expect(names()).toEqual(['Alpha', 'Beta']);
    const buttons = container.querySelectorAll('[data-testid="game-list"] button');
    await act(async () => (buttons[1] as HTMLButtonElement).click());
    const drawer = () => container.querySelector('[data-testid="game-drawer"]');
    expect([drawer()?.getAttribute('data-game-id'), drawer()?.getAttribute('data-game-name')]).toEqual(['g2', 'Beta']);

    fake.handlers.ListGames = () => [view('g1', 'Alpha')];
    await act(async () => fake.emit('scan:game', {}));
    await settle();
    expect(names()).toEqual(['Alpha']);
    expect(drawer()?.getAttribute('data-game-name')).toBe('Beta');

    fake.handlers.ListGames = () => [view('g1', 'Alpha'), view('g2', 'Beta Remastered')];
    await act(async () => fake.emit('meta:game', { id: 'g2' }));
    await settle();
    expect([drawer()?.getAttribute('data-game-id'), drawer()?.getAttribute('data-game-name')]).toEqual([
      'g2',
      'Beta Remastered',
    ]);
  });

  it('raises the scan, reverse and reconcile toasts through Toast', async () => {
    setLanguage('en');
    const { fake } = await mount();
    await act(async () => {
      fake.emit('scan:done', { gamesUpserted: 3, installationsTotal: 4 });
      fake.emit('reverse:done', { entriesMatched: 1, newGamesCreated: 0, newLocationsAdded: 2 });
      fake.emit('reconcile:done', { importedSnapshots: 0 });
      await flush(10);
    });
    expect(fake.callsOf('Toast')).toEqual([
      ['info', 'Scan complete (3 игры / 4 установки) — ищу сейвы…'],
      ['success', 'Готово · 1 сейв-совпадение, 0 новых игр, 2 новых сейва'],
      ['info', 'Бэкапы синхронизированы: импорт 0'],
    ]);
    expect(toastTexts()).toHaveLength(3);
  });

  it('shows "scan.never" before any reverse scan and "scan.empty" after one', async () => {
    setLanguage('en');
    const { fake } = await mount({ ListGames: () => [] });
    expect(container.querySelector('[data-testid="empty-state"]')?.textContent).toBe('No scan yet — click Scan');
    await act(async () => fake.emit('reverse:done', {}));
    await settle();
    expect(container.querySelector('[data-testid="empty-state"]')?.textContent).toBe(
      'No games found. Make sure Steam/GOG/EGS/EA etc. are installed.',
    );
  });

  it('takes the settings language only when it is ru or en', async () => {
    setLanguage('en');
    await mount({ GetConfig: () => ({ language: 'de' }) });
    expect(languageStore.get()).toBe('en');
    render(null, container);
    await mount({ GetConfig: () => ({ language: 'ru' }) });
    expect(languageStore.get()).toBe('ru');
    expect(container.querySelector('[data-action="scan"]')?.textContent).toBe('↻ Сканировать');
    await act(async () => setLanguage('en'));
    expect(container.querySelector('[data-action="scan"]')?.textContent).toBe('↻ Scan');
  });

  it("releases the screens' event subscriptions when it goes away and never doubles the stores' ones", async () => {
    const { fake, stores } = await mount();
    expect(fake.listenerCount('controller:button')).toBe(1);
    render(null, container);
    // The stores keep one subscription each for the life of the page, however
    // often the root is shown again.
    const storeEvents = [
      ...reloadEvents,
      'scan:state',
      'scan:progress',
      'reverse:progress',
      'update:available',
      'switch:status',
      'switch:progress',
    ];
    const rootEvents = ['toast', 'controller:button'];
    const counts = () => [...storeEvents, ...rootEvents].map((name) => [name, fake.listenerCount(name)]);
    // "scan:done" and "reverse:done" each reach two stores.
    const twice = ['scan:done', 'reverse:done'];
    const storesOnly = [
      ...storeEvents.map((name) => [name, twice.includes(name) ? 2 : 1]),
      ...rootEvents.map((name) => [name, 0]),
    ];
    expect(counts()).toEqual(storesOnly);
    await show(stores);
    render(null, container);
    expect(counts()).toEqual(storesOnly);
  });
});

describe('storage that refuses every access', () => {
  it('runs with all defaults and keeps nothing', async () => {
    vi.stubGlobal(
      'localStorage',
      new Proxy(
        {},
        {
          get() {
            throw new DOMException('denied', 'SecurityError');
          },
        },
      ),
    );
    try {
      await mount();
      expect(face()).toBe('desktop');
      const select = container.querySelector('[data-testid="sort"]') as HTMLSelectElement;
      expect(select.value).toBe('name');
      await act(async () => {
        select.value = 'playtime';
        select.dispatchEvent(new Event('change'));
        (container.querySelector('.sidebar-toggle') as HTMLButtonElement).click();
      });
      expect(select.value).toBe('playtime');
      expect(container.querySelector('.sidebar.collapsed')).not.toBeNull();
    } finally {
      vi.unstubAllGlobals();
    }
  });
});

describe('dashboard actions', () => {
  it('toasts the scan failure, and "busy" stays silent', async () => {
    setLanguage('en');
    const { fake } = await mount({ ScanLibrary: () => Promise.reject(new Error('база не открыта')) });
    await act(async () => (container.querySelector('[data-action="scan"]') as HTMLButtonElement).click());
    await settle();
    expect(fake.callsOf('Toast')).toEqual([['error', 'Scan failed']]);
    fake.handlers.ScanLibrary = () => Promise.reject(new Error('scan already in progress'));
    await act(async () => (container.querySelector('[data-action="scan"]') as HTMLButtonElement).click());
    await settle();
    expect(fake.callsOf('Toast')).toHaveLength(1);
  });

  it('backs up all with a start toast, a done toast with the count and a reload', async () => {
    setLanguage('ru');
    const { fake } = await mount({ BackupAll: () => ({ created: 5, failures: [] }) });
    const before = fake.callsOf('ListGames').length;
    await act(async () => (container.querySelector('[data-action="backup-all"]') as HTMLButtonElement).click());
    await settle();
    expect(fake.callsOf('Toast')).toEqual([
      ['info', 'Бэкап запущен…'],
      ['success', 'Бэкап готов (5)'],
    ]);
    expect(fake.callsOf('ListGames').length).toBe(before + 1);
  });

  it('says which locations a backup of all games could not save, in an error toast', async () => {
    setLanguage('ru');
    const failures = [
      { locationId: 's1', path: 'C:\\A', error: 'не удалось сохранить C:\\A: нет места на диске' },
      { locationId: 's2', path: 'C:\\B', error: 'не удалось сохранить C:\\B: папка бэкапов недоступна: D:\\B' },
    ];
    const { fake } = await mount({ BackupAll: () => ({ created: 2, failures }) });
    await act(async () => (container.querySelector('[data-action="backup-all"]') as HTMLButtonElement).click());
    await settle();
    expect(fake.callsOf('Toast')).toEqual([
      ['info', 'Бэкап запущен…'],
      [
        'error',
        'Бэкап готов (2). не удалось сохранить C:\\A: нет места на диске. ' +
          'не удалось сохранить C:\\B: папка бэкапов недоступна: D:\\B',
      ],
    ]);
  });

  it('raises the unreachable root and a failed automatic backup as error toasts', async () => {
    const { fake } = await mount();
    await act(async () => {
      fake.emit('backup:root-unreachable', { root: 'D:\\Ext\\B', error: 'папка бэкапов недоступна: D:\\Ext\\B' });
      fake.emit('watcher:backup-failed', {
        game: 'Hades',
        locationId: 's1',
        path: 'C:\\Saves',
        error: 'не удалось сохранить C:\\Saves: нет места на диске',
      });
      await flush(10);
    });
    expect(fake.callsOf('Toast')).toEqual([
      ['error', 'папка бэкапов недоступна: D:\\Ext\\B'],
      ['error', 'не удалось сохранить C:\\Saves: нет места на диске'],
    ]);
  });

  it.each([
    ['backup-all', 'BackupAll', 'база не открыта', [['info', 'Бэкап запущен…']]],
    ['open-backups', 'OpenBackupFolder', 'xdg-open Z:\\home\\me\\Backups: no method available', []],
  ])('shows the refusal of %s as its text in an error toast', async (action, method, refusal, before) => {
    setLanguage('ru');
    const { fake } = await mount({ [method]: () => Promise.reject(new Error(refusal)) });
    await act(async () => (container.querySelector(`[data-action="${action}"]`) as HTMLButtonElement).click());
    await settle();
    expect(fake.callsOf('Toast')).toEqual([...before, ['error', refusal]]);
  });

  it('orders the grid by the chosen sort key', async () => {
    const list = [
      view('g1', 'Alpha', { totalPlaySeconds: 10, lastPlayedAt: 300 }),
      view('g2', 'beta', { totalPlaySeconds: 30, lastPlayedAt: 100 }),
      view('g3', 'Gamma', { totalPlaySeconds: 20, lastPlayedAt: 200 }),
    ];
    await mount({ ListGames: () => list });
    const select = container.querySelector('[data-testid="sort"]') as HTMLSelectElement;
    const names = () => [...container.querySelectorAll('.tile-name')].map((el) => el.textContent);
    const tiles = () => [...container.querySelectorAll('.tile')];
    const before = tiles();
    for (const [key, want] of [
      ['name', ['Alpha', 'beta', 'Gamma']],
      ['playtime', ['beta', 'Gamma', 'Alpha']],
      ['recent', ['Alpha', 'Gamma', 'beta']],
    ] as const) {
      await act(async () => {
        select.value = key;
        select.dispatchEvent(new Event('change'));
      });
      expect(names(), key).toEqual(want);
    }
    // The tiles are moved, not made again.
    expect(new Set(tiles())).toEqual(new Set(before));
  });

  it('reads a stored "saveSize" sort key as installSize and stores the next choice', async () => {
    localStorage.setItem('vt:sortBy', 'saveSize');
    await mount();
    const select = container.querySelector('[data-testid="sort"]') as HTMLSelectElement;
    expect(select.value).toBe('installSize');
    await act(async () => {
      select.value = 'recent';
      select.dispatchEvent(new Event('change'));
    });
    expect(localStorage.getItem('vt:sortBy')).toBe('recent');
  });
});

describe('desktop state', () => {
  it('moves through the six pages on Start, closes the drawer on B, and ignores buttons while a choice dialog is open', async () => {
    const { fake } = await mount();
    const page = () => container.querySelector('.desktop')?.getAttribute('data-page');
    const seen = [page()];
    for (let i = 0; i < 6; i++) {
      await act(async () => fake.emit('controller:button', { button: 'start' }));
      seen.push(page());
    }
    expect(seen).toEqual(['dashboard', 'stores', 'storage', 'switch', 'backups', 'settings', 'dashboard']);

    await act(async () => (container.querySelector('[data-testid="game-list"] button') as HTMLButtonElement).click());
    expect(container.querySelector('[data-testid="game-drawer"]')?.getAttribute('data-game-id')).toBe('g1');
    const { choiceDialogOpened, choiceDialogClosed } = await import('../dialogs/openCount');
    choiceDialogOpened();
    await act(async () => fake.emit('controller:button', { button: 'b' }));
    expect(container.querySelector('[data-testid="game-drawer"]')).not.toBeNull();
    choiceDialogClosed();
    await act(async () => fake.emit('controller:button', { button: 'b' }));
    expect(container.querySelector('[data-testid="game-drawer"]')).toBeNull();
  });

  it.each([
    ['opened with A and closed with B, marked', true],
    ['opened and closed by mouse, unmarked', false],
  ])('gives the focus back to the tile that opened the drawer: %s', async (_what, byPad) => {
    vi.useFakeTimers();
    const { fake } = await mount();
    const tile = () => container.querySelector('[data-game-id="g2"]') as HTMLElement;
    const drawer = () => container.querySelector('[data-testid="game-drawer"]');
    if (byPad) {
      await act(async () => fake.emit('controller:nav', { dir: 'right' }));
      await act(async () => fake.emit('controller:button', { button: 'a' }));
    } else {
      await act(async () => tile().click());
    }
    expect(drawer()?.getAttribute('data-game-id')).toBe('g2');
    // The drawer takes the focus and the mark for its own buttons.
    await act(async () => void vi.advanceTimersByTime(50));
    expect(document.activeElement?.getAttribute('data-action')).toBe('close-drawer');
    if (byPad) await act(async () => fake.emit('controller:button', { button: 'b' }));
    else await act(async () => (document.querySelector('[data-action="close-drawer"]') as HTMLElement).click());
    expect(drawer()).toBeNull();
    expect(document.activeElement).toBe(tile());
    expect(tile().getAttribute('data-vt-focused')).toBe(byPad ? 'true' : null);
  });

  it('shows the scan phase strip only while a phase is set', async () => {
    const { fake } = await mount();
    await act(async () => {
      fake.emit('scan:state', { scanning: true });
      fake.emit('scan:progress', { phase: 'steam', name: 'Hades' });
    });
    expect(container.querySelector('[data-testid="scan-phase"]')?.textContent).toBe('⏳ steam: Hades');
    await act(async () => fake.emit('scan:state', { scanning: false }));
    expect(container.querySelector('[data-testid="scan-phase"]')).toBeNull();
  });

  it('holds the update information only when available, and toasts vanish after 4500 ms', async () => {
    vi.useFakeTimers();
    const { fake } = await mount({ GetCachedUpdate: () => ({ available: true, version: 'v1' }) });
    expect(container.querySelector('[data-slot="update-banner"]')).not.toBeNull();
    await act(async () => fake.emit('toast', { message: 'hello' }));
    expect(container.querySelector('.toast')?.getAttribute('data-level')).toBe('info');
    await act(async () => void vi.advanceTimersByTime(4499));
    expect(toastTexts()).toEqual(['hello']);
    await act(async () => void vi.advanceTimersByTime(1));
    expect(toastTexts()).toEqual([]);
  });

  it('clears a finished Switch progress 1200 ms later and keeps one with total 0', async () => {
    vi.useFakeTimers();
    const { fake } = await mount();
    const progress = () => container.querySelector('[data-slot="page-switch"]')?.getAttribute('data-progress');
    for (let i = 0; i < 3; i++) await act(async () => fake.emit('controller:button', { button: 'start' }));
    await act(async () => fake.emit('switch:progress', { done: 0, total: 0 }));
    await act(async () => void vi.advanceTimersByTime(5000));
    expect(progress()).toBe('0/0');
    await act(async () => fake.emit('switch:progress', { done: 3, total: 3 }));
    await act(async () => void vi.advanceTimersByTime(1199));
    expect(progress()).toBe('3/3');
    await act(async () => void vi.advanceTimersByTime(1));
    expect(progress()).toBe('');
  });
});

describe('running game', () => {
  it('shows the banner while the game launches or runs, moving its time on every 30 s', async () => {
    vi.useFakeTimers();
    const start = Math.floor(Date.now() / 1000);
    const { fake } = await mount();
    const banner = () => container.querySelector('[data-testid="run-banner"]');
    expect(banner()).toBeNull();
    await act(async () => fake.emit('gamerun:changed', { phase: 'launching', gameId: 'g1', gameName: 'Alpha' }));
    expect(banner()?.textContent).toBe('▶Alphaзапускается…✕ Закрыть игру');
    expect(container.querySelector('.run-banner-sign')?.classList.contains('animate-pulse')).toBe(true);
    await act(async () =>
      fake.emit('gamerun:changed', {
        phase: 'running',
        gameId: 'g1',
        gameName: 'Alpha',
        startedAt: start - 60,
        hasWindow: true,
        method: 'external',
      }),
    );
    expect(container.querySelector('[data-testid="run-status"]')?.textContent).toBe(
      'в игре 1 мин · запущена вне Velmorant',
    );
    await act(async () => void vi.advanceTimersByTime(30_000));
    expect(container.querySelector('[data-testid="run-status"]')?.textContent).toBe(
      'в игре 1 мин · запущена вне Velmorant',
    );
    await act(async () => void vi.advanceTimersByTime(30_000));
    expect(container.querySelector('[data-testid="run-status"]')?.textContent).toBe(
      'в игре 2 мин · запущена вне Velmorant',
    );
    expect(container.querySelector('[data-action="return-to-game"]')).not.toBeNull();
    await act(async () => fake.emit('gamerun:changed', { phase: 'exited', gameId: 'g1' }));
    expect(banner()).toBeNull();
  });

  it('opens the failure dialog once per failure and toasts a start after it', async () => {
    const { fake } = await mount({ FocusLauncherClient: () => Promise.reject(new Error('окно лаунчера не найдено')) });
    const failed = {
      phase: 'failed',
      gameId: 'g1',
      gameName: 'Alpha',
      installationId: 'i1',
      message: 'процесс завершился',
      hint: 'Запустите Steam',
      method: 'uri',
      clientName: 'Steam',
      clientRunning: true,
    };
    await act(async () => {
      fake.emit('gamerun:changed', failed);
      fake.emit('gamerun:changed', failed);
    });
    await settle();
    const dialogs = () => [...document.querySelectorAll('[data-testid="choice-dialog"]')];
    expect(dialogs()).toHaveLength(1);
    expect(dialogs()[0].querySelector('.vt-modal-title')?.textContent).toBe('«Alpha» не запустилась');
    expect(dialogs()[0].querySelector('.vt-choice-body')?.textContent).toBe(
      'процесс завершился💡 Запустите SteamСпособ запуска: через лаунчер (ссылка запуска)',
    );
    expect([...dialogs()[0].querySelectorAll('[data-choice]')].map((b) => b.textContent)).toEqual([
      'Открыть Steam',
      'Попробовать снова',
      'Закрыть',
    ]);
    await act(async () => (dialogs()[0].querySelector('[data-choice="client"]') as HTMLButtonElement).click());
    await settle();
    await act(async () => fake.emit('gamerun:changed', { ...failed, phase: 'running' }));
    await settle();
    expect(fake.callsOf('Toast')).toEqual([
      ['info', 'окно лаунчера не найдено'],
      ['success', '«Alpha» всё-таки запустилась'],
    ]);
  });
});
