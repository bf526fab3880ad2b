import { describe, expect, it } from 'vitest';
import type { GameView } from '../records';
import {
  backupOutcome,
  hasPcGame,
  normalizeTitle,
  pairKey,
  profileNames,
  sameGameFolders,
  selectionPairs,
  titlesMatch,
} from './model';

describe('title key', () => {
  it.each([
    ['The Witcher® 3: Wild Hunt – Complete Edition', 'thewitcher3wildhunt'],
    ['Zelda™ — Breath of the Wild', 'zeldabreathofthewild'],
    ['Ведьмак 3: Дикая Охота', 'ведьмак3дикаяохота'],
    ['Deluxe Edition: Remastered!', ''],
    ['DOOM Eternal GOTY', 'doometernal'],
  ])('%s -> %s', (name, key) => {
    expect(normalizeTitle(name)).toBe(key);
  });

  it.each([
    ['Hades™', 'HADES: Complete Edition', true],
    ['Deluxe', 'Edition', false],
    ['Celeste', 'Hades', false],
  ])('%s matches %s: %s', (a, b, want) => {
    expect(titlesMatch(a, b)).toBe(want);
  });
});

describe('folder lists', () => {
  const games: GameView[] = [
    { game: { id: '1', name: 'Hades' }, saveLocations: [{ id: 'a', path: 'C:\\H', kind: 'folder' }] },
    { game: { id: '2', name: 'HADES Complete Edition' }, saveLocations: [{ id: 'b', path: 'D:\\H', kind: 'folder' }] },
    { game: { id: '3', name: 'Celeste' }, saveLocations: [] },
  ];
  it('offers the save folders of every game of the same key, sorted by label', () => {
    expect(sameGameFolders(games, 'Hades™').map((f) => f.label)).toEqual([
      'Hades — C:\\H',
      'HADES Complete Edition — D:\\H',
    ]);
    expect(sameGameFolders(games, '™')).toEqual([]);
  });
  it.each([
    ['Hades', true],
    ['Celeste', false],
  ])('%s has a PC game: %s', (title, want) => {
    expect(hasPcGame(games, title)).toBe(want);
  });
});

describe('backup outcome', () => {
  it.each([
    [null, ['success', 'Бэкап: создано 0, без изменений 0']],
    [
      [{}, { skipped: true }],
      ['success', 'Бэкап: создано 1, без изменений 1'],
    ],
    [
      [{ error: 'x', skipped: true }, { skipped: true }],
      ['error', 'Бэкап: создано 0, без изменений 1, ошибок 1'],
    ],
  ])('%j', (results, want) => {
    expect(backupOutcome(results)).toEqual(want);
  });
});

describe('selection buttons', () => {
  const titles = [
    {
      name: 'Zelda',
      entries: [
        { name: 'Anna', kind: 'profile', fileCount: 2 },
        { name: 'Empty', kind: 'profile', fileCount: 0 },
        { name: 'Anna', kind: 'device', fileCount: 1 },
        { name: 'Common', kind: 'device', fileCount: 3 },
      ],
    },
  ];
  it('adds every profile save with files but no shared save data', () => {
    expect(selectionPairs(titles, null)).toEqual([pairKey('Zelda', 'Anna')]);
  });
  it('adds shared save data of the same name for a profile name', () => {
    expect(selectionPairs(titles, 'Anna')).toEqual([pairKey('Zelda', 'Anna'), pairKey('Zelda', 'Anna')]);
  });
  it('lists profile names in code order', () => {
    expect(
      profileNames({
        titles: [
          {
            name: 't',
            entries: [
              { name: 'b', kind: 'profile' },
              { name: 'B', kind: 'profile' },
              { name: 'x', kind: 'device' },
            ],
          },
        ],
      }),
    ).toEqual(['B', 'b']);
  });
});
