// @vitest-environment happy-dom
import { beforeEach, describe, expect, it } from 'vitest';
import type { GameView, Installation } from '../records';
import {
  defaultTilePrefs,
  driveSizes,
  gridGames,
  readTilePrefs,
  setTilePref,
  sourceChip,
  sourceStyle,
  tileBadges,
  tilePrefsStore,
  uniqueChips,
} from './library';

const inst = (source: string, extra: Partial<Installation> = {}): Installation => ({
  id: `i-${source}`,
  source,
  ...extra,
});

describe('source chips', () => {
  it.each([
    ['an ordinary install', inst('steam', { clientPresent: true }), { key: 'steam', label: 'Steam', detached: false }],
    [
      'a store build its launcher does not know',
      inst('standalone', { build: 'gog' }),
      {
        key: 'gog',
        label: 'GOG-сборка',
        detached: true,
        tooltip: 'Файлы сборки GOG, но GOG Galaxy эту установку не знает — запускается напрямую',
      },
    ],
    [
      'a build of a kind without a client',
      inst('standalone', { build: 'minecraft' }),
      {
        key: 'minecraft',
        label: 'Minecraft-сборка',
        detached: true,
        tooltip: 'Файлы сборки Minecraft, но лаунчер эту установку не знает — запускается напрямую',
      },
    ],
    [
      'a missing launcher',
      inst('epic', { clientPresent: false }),
      {
        key: 'epic',
        label: 'Epic-сборка',
        detached: true,
        tooltip: 'Epic Games Launcher не установлен — игра запускается напрямую',
      },
    ],
    [
      'a missing launcher of a kind without a client',
      inst('xbox', { clientPresent: false }),
      {
        key: 'xbox',
        label: 'Xbox-сборка',
        detached: true,
        tooltip: 'Лаунчер не установлен — игра запускается напрямую',
      },
    ],
    ['an unknown kind', inst('itch'), { key: 'itch', label: 'itch', detached: false }],
  ])('%s', (_what, installation, want) => {
    expect(sourceChip(installation)).toEqual(want);
  });

  it('colours an unknown kind with the card colours and a known one with its own', () => {
    expect(sourceStyle('itch')).toEqual({ label: 'itch', bg: '#1f222c', fg: '#d1d5db', border: '#2a2d39' });
    expect(sourceStyle('battlenet')).toEqual({ label: 'Battle.net', bg: '#0b1530', fg: '#93c5fd', border: '#1e3a5f' });
    expect(sourceStyle('constructor').label).toBe('constructor');
  });

  it.each([
    ['two ordinary Steam installs', [inst('steam'), inst('steam')], ['Steam']],
    [
      'Steam and a Steam build without the client',
      [inst('steam'), inst('steam', { clientPresent: false })],
      ['Steam', 'Steam-сборка'],
    ],
    ['three kinds in list order', [inst('gog'), inst('ea'), inst('gog')], ['GOG', 'EA']],
  ])('unique chips: %s', (_what, list, want) => {
    expect(uniqueChips(list).map((c) => c.label)).toEqual(want);
  });
});

const game = (
  id: string,
  name: string,
  extra: Partial<GameView['game']> = {},
  view: Partial<GameView> = {},
): GameView => ({
  game: { id, name, ...extra },
  installations: [],
  saveLocations: [],
  snapshots: [],
  installed: true,
  ...view,
});

describe('grid contents', () => {
  const library = [
    game(
      'a',
      'beta',
      { lastPlayedAt: 100, totalPlaySeconds: 5 },
      { installations: [inst('steam', { installDirSizeBytes: 10 })] },
    ),
    game(
      'b',
      'Alpha',
      { totalPlaySeconds: 50 },
      { installations: [inst('gog', { installDirSizeBytes: 7 }), inst('ea', { installDirSizeBytes: 7 })] },
    ),
    game('c', 'Gamma', { lastPlayedAt: 300, hidden: true }),
    game('d', 'delta', { lastPlayedAt: 200 }),
  ];
  it.each([
    ['name', '', ['Alpha', 'beta', 'delta']],
    ['recent', '', ['delta', 'beta', 'Alpha']],
    ['playtime', '', ['Alpha', 'beta', 'delta']],
    ['installSize', '', ['Alpha', 'beta', 'delta']],
    ['unknown', '', ['Alpha', 'beta', 'delta']],
    ['name', 'ALP', ['Alpha']],
    ['name', 'gamma', []],
    ['name', '  ', ['Alpha', 'beta', 'delta']],
  ])('sorted by %s with search %j', (sortBy, search, want) => {
    expect(gridGames(library, search, sortBy).map((g) => g.game.name)).toEqual(want);
  });
});

describe('per-drive sizes', () => {
  it('adds sizes per upper-cased drive, largest first, and skips network roots and empty sizes', () => {
    const g = game(
      'a',
      'A',
      {},
      {
        installations: [
          inst('steam', { rootPath: 'c:\\Games\\A', installDirSizeBytes: 100 }),
          inst('gog', { rootPath: 'D:/Games/A', installDirSizeBytes: 500 }),
          inst('ea', { rootPath: 'C:\\Other', installDirSizeBytes: 50 }),
          inst('epic', { rootPath: '\\\\server\\share\\A', installDirSizeBytes: 999 }),
          inst('xbox', { rootPath: 'E:\\A', installDirSizeBytes: 0 }),
          inst('riot', { rootPath: 'relative', installDirSizeBytes: 5 }),
        ],
      },
    );
    expect(driveSizes(g)).toEqual([
      { drive: 'D:', bytes: 500 },
      { drive: 'C:', bytes: 150 },
    ]);
  });
});

describe('tile badges', () => {
  it.each([
    ['removed: installs but none on disk', { installed: false, installations: [inst('steam')] }, true, ['removed']],
    ['removed shows with the badges off', { installed: false, installations: [inst('steam')] }, false, ['removed']],
    ['save only', { installed: false, saveLocations: [{ id: 's', path: 'p', kind: 'folder' }] }, true, ['saveOnly']],
    ['new: installed without saves', { installed: true }, true, ['new']],
    ['nothing with the badges off', { installed: true }, false, []],
    ['installed with saves', { installed: true, saveLocations: [{ id: 's', path: 'p', kind: 'folder' }] }, true, []],
  ])('%s', (_what, view, showNew, want) => {
    expect(tileBadges(game('a', 'A', {}, view as Partial<GameView>), showNew)).toEqual(want);
  });
});

describe('tile preferences', () => {
  beforeEach(() => localStorage.clear());
  it('merges the stored object over the defaults and stores the whole object on a change', () => {
    localStorage.setItem('vt:tilePrefs', JSON.stringify({ showPlaytime: false, extra: 1 }));
    expect(readTilePrefs()).toEqual({ ...defaultTilePrefs, showPlaytime: false, extra: 1 });
    tilePrefsStore.set(readTilePrefs());
    const seen: unknown[] = [];
    const off = tilePrefsStore.subscribe((p) => seen.push(p.showSources));
    setTilePref('showSources', false);
    off();
    expect(seen).toEqual([false]);
    expect(JSON.parse(localStorage.getItem('vt:tilePrefs')!)).toEqual({
      ...defaultTilePrefs,
      showPlaytime: false,
      showSources: false,
      extra: 1,
    });
  });
});
