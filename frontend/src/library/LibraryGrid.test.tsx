// @vitest-environment happy-dom
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { formatDateTime } from '../lib/format';
import type { GameView } from '../records';
import { createPageStores, StoresContext } from '../stores/page';
import { createFakeBridge } from '../testing/fakeBridge';
import { defaultTilePrefs, tilePrefsStore } from './library';
import { LibraryGrid } from './LibraryGrid';

let container: HTMLElement;
beforeEach(() => {
  container = document.createElement('div');
  document.body.appendChild(container);
});
afterEach(() => {
  render(null, container);
  container.remove();
  tilePrefsStore.set({ ...defaultTilePrefs });
});

const now = Math.floor(Date.now() / 1000);
const full: GameView = {
  game: { id: 'g1', name: 'Hades', lastPlayedAt: now - 7200, totalPlaySeconds: 3700, coverPath: 'hades.jpg' },
  installations: [
    { id: 'i1', source: 'steam', rootPath: 'C:\\Games\\Hades', installDirSizeBytes: 1610612736 },
    { id: 'i2', source: 'steam', rootPath: '\\\\nas\\Games\\Hades', installDirSizeBytes: 5, clientPresent: false },
  ],
  saveLocations: [{ id: 's1', path: 'C:\\S', kind: 'folder' }],
  snapshots: [{ id: 'p1', archivePath: 'a.zip', createdAt: now - 90000, trigger: 'manual' }],
  installed: true,
};
const many = (n: number): GameView[] =>
  Array.from({ length: n }, (_, i) => ({
    game: { id: `g${i}`, name: `Game ${String(i).padStart(2, '0')}` },
    installed: true,
  }));

async function mount(games: GameView[], props: { drawerOpen?: boolean; search?: string } = {}) {
  const fake = createFakeBridge();
  const stores = createPageStores(fake.App, fake.on);
  const opened: string[] = [];
  await act(async () => {
    render(
      <StoresContext.Provider value={stores}>
        <LibraryGrid
          games={games}
          search={props.search ?? ''}
          sortBy="name"
          scanned
          drawerOpen={props.drawerOpen ?? false}
          onOpen={(g) => opened.push(g.game.id)}
        />
      </StoresContext.Provider>,
      container,
    );
  });
  return { fake, opened };
}

const chipTexts = (selector: string) =>
  [...container.querySelectorAll(`${selector} .chip`)].map((el) => el.textContent);

describe('game tile', () => {
  it('shows every fact with the preferences on', async () => {
    await mount([full]);
    expect((container.querySelector('.tile-image') as HTMLImageElement).getAttribute('src')).toBe('/covers/hades.jpg');
    expect(container.querySelector('.tile-image')?.getAttribute('loading')).toBe('lazy');
    expect(chipTexts('.tile-top-left')).toEqual(['▶ 2 ч назад', '⏱ 1h 1m', '⛁ 1 дн назад', '💾 C: 1.5 GB']);
    expect(container.querySelector('.tile-top-left .chip:last-child')?.getAttribute('title')).toBe(
      'Установлено на C:\\ — занимает 1.5 GB',
    );
    expect(chipTexts('.tile-top-right')).toEqual(['✓ 1', '⛁ 1']);
    expect(chipTexts('.tile-bottom')).toEqual(['Steam', 'Steam-сборка']);
  });

  it('writes the dates of the last run and the last backup as hover texts when the pointer reaches them', async () => {
    await mount([full]);
    const [played, , backedUp] = [...container.querySelectorAll<HTMLElement>('.tile-top-left .chip')];
    expect([played.title, backedUp.title]).toEqual(['', '']);
    played.dispatchEvent(new Event('pointerenter'));
    backedUp.dispatchEvent(new Event('pointerenter'));
    expect(played.title).toBe(`Последний запуск: ${formatDateTime(full.game.lastPlayedAt)}`);
    expect(backedUp.title).toBe(`Последний бэкап: ${formatDateTime(now - 90000)}`);
    expect(played.title).toMatch(/\d/);
  });

  it('shows only the picture and the name with every preference off, and "удалена" still', async () => {
    tilePrefsStore.set(
      Object.fromEntries(Object.keys(defaultTilePrefs).map((k) => [k, false])) as typeof defaultTilePrefs,
    );
    await mount([full, { ...full, game: { ...full.game, id: 'g2' }, installed: false }]);
    const [first, second] = [...container.querySelectorAll('.tile')];
    expect([...first.querySelectorAll('.chip')].map((el) => el.textContent)).toEqual([]);
    expect([...second.querySelectorAll('.chip')].map((el) => el.textContent)).toEqual(['удалена']);
    expect(first.querySelector('.tile-name')?.textContent).toBe('Hades');
  });

  it('hides a cover that fails to load', async () => {
    await mount([full]);
    const img = container.querySelector('.tile-image') as HTMLImageElement;
    await act(async () => void img.dispatchEvent(new Event('error')));
    expect(img.style.display).toBe('none');
  });
});

describe('grid focus', () => {
  it('walks with the controller, opens with A and ignores the pad while the drawer is open', async () => {
    const { fake, opened } = await mount(many(7));
    const focused = () => container.querySelector('[data-tile-focused="true"] .tile-name')?.textContent;
    // happy-dom lays out no grid, so the grid counts one column.
    for (const [dir, want] of [
      ['right', 'Game 01'],
      ['down', 'Game 02'],
      ['up', 'Game 01'],
      ['left', 'Game 00'],
      ['left', 'Game 00'],
    ]) {
      await act(async () => fake.emit('controller:nav', { dir }));
      expect(focused(), dir).toBe(want);
    }
    await act(async () => fake.emit('controller:button', { button: 'a' }));
    expect(opened).toEqual(['g0']);
    expect([...container.querySelectorAll('.tile')].filter((t) => t.getAttribute('tabindex') === '0')).toHaveLength(1);
    render(null, container);
    const second = await mount(many(7), { drawerOpen: true });
    await act(async () => {
      second.fake.emit('controller:nav', { dir: 'right' });
      second.fake.emit('controller:button', { button: 'a' });
    });
    expect(focused()).toBe('Game 00');
    expect(second.opened).toEqual([]);
  });

  it('marks the tile a pad move or an arrow key reaches, also at an edge and after a click, and a click takes the mark away', async () => {
    const { fake } = await mount(many(4));
    const tile = (name: string) =>
      [...container.querySelectorAll<HTMLElement>('.tile')].find(
        (t) => t.querySelector('.tile-name')?.textContent === name,
      )!;
    const marked = () =>
      [...document.querySelectorAll('[data-vt-focused="true"]')].map(
        (el) => el.querySelector('.tile-name')?.textContent ?? el.tagName,
      );
    const focusedName = () => document.activeElement?.querySelector('.tile-name')?.textContent;
    const key = (k: string) =>
      act(
        async () =>
          void document.activeElement?.dispatchEvent(
            new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }),
          ),
      );
    // Marked elsewhere (the drawer's last focus, say): a move takes the mark.
    const elsewhere = document.createElement('button');
    elsewhere.setAttribute('data-vt-focused', 'true');
    document.body.appendChild(elsewhere);

    await act(async () => tile('Game 02').click());
    expect(marked()).toEqual(['BUTTON']);
    for (const [step, want] of [
      [() => act(async () => fake.emit('controller:nav', { dir: 'right' })), 'Game 03'],
      [() => act(async () => fake.emit('controller:nav', { dir: 'right' })), 'Game 03'],
    ] as const) {
      await step();
      expect([marked(), focusedName()]).toEqual([[want], want]);
    }
    await act(async () => tile('Game 00').click());
    expect([marked(), focusedName()]).toEqual([[], 'Game 00']);
    await key('ArrowLeft');
    expect(marked()).toEqual(['Game 00']);
    await key('ArrowRight');
    expect([marked(), focusedName()]).toEqual([['Game 01'], 'Game 01']);
    elsewhere.remove();
  });

  it('hides the tiles a search leaves out and shows the same tiles again when it widens', async () => {
    const games = many(12);
    await mount(games);
    const before = [...container.querySelectorAll('.tile')];
    const shown = () => [...container.querySelectorAll('.tile:not([hidden]) .tile-name')].map((el) => el.textContent);
    await mount(games, { search: 'game 1' });
    expect(shown()).toEqual(['Game 10', 'Game 11']);
    expect(container.querySelector('[data-testid="game-list"]')?.getAttribute('data-count')).toBe('2');
    await mount(games, { search: 'nothing like it' });
    expect(container.querySelector('[data-testid="empty-state"]')?.textContent).toBe(
      'No games found. Make sure Steam/GOG/EGS/EA etc. are installed.',
    );
    await mount(games, { search: '' });
    expect(shown()).toHaveLength(12);
    expect([...container.querySelectorAll('.tile')]).toEqual(before);
  });

  it('keeps a search on the games it names when the list is read again with games moved, added and gone', async () => {
    const shown = () => [...container.querySelectorAll('.tile:not([hidden]) .tile-name')].map((el) => el.textContent);
    const games = many(12);
    await mount(games, { search: 'game 1' });
    expect(shown()).toEqual(['Game 10', 'Game 11']);
    // A new list: "Game 10" is gone, "Game 00" sorts last now, "Game 12" came.
    const next = [
      ...games.filter((g) => g.game.name !== 'Game 10' && g.game.name !== 'Game 00').map((g) => ({ ...g })),
      { game: { id: 'g0', name: 'Zed 1' }, installed: true },
      { game: { id: 'g12', name: 'Game 12' }, installed: true },
    ];
    await mount(next, { search: 'game 1' });
    expect(shown()).toEqual(['Game 11', 'Game 12']);
    await mount(next, { search: '1' });
    expect(shown()).toEqual(['Game 01', 'Game 11', 'Game 12', 'Zed 1']);
    expect(container.querySelectorAll('.tile')).toHaveLength(12);
  });

  it('keeps the keyboard focus in the search field while the grid changes', async () => {
    const field = document.createElement('input');
    document.body.appendChild(field);
    field.focus();
    await mount(many(3));
    expect(document.activeElement).toBe(field);
    field.remove();
    vi.restoreAllMocks();
  });
});
