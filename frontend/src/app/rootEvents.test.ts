import { describe, expect, it } from 'vitest';
import { nextPage } from './pages';
import { reconcileDoneToast, refreshOpenGame, reverseDoneToast, scanDoneToast } from './rootEvents';

describe('root event toasts', () => {
  it.each([
    [{ gamesUpserted: 12, installationsTotal: 15 }, 'Scan complete (12 игр / 15 установок) — ищу сейвы…'],
    [{}, 'Scan complete (0 игр / 0 установок) — ищу сейвы…'],
    [null, 'Scan complete (0 игр / 0 установок) — ищу сейвы…'],
    [{ gamesUpserted: 21, installationsTotal: 22 }, 'Scan complete (21 игра / 22 установки) — ищу сейвы…'],
  ])('scan:done %j', (payload, want) => {
    expect(scanDoneToast('Scan complete', payload)).toBe(want);
  });

  it.each([
    [
      { entriesMatched: 7, newGamesCreated: 2, newLocationsAdded: 9 },
      'Готово · 7 сейв-совпадений, 2 новые игры, 9 новых сейвов',
    ],
    [{ entriesMatched: 1 }, 'Готово · 1 сейв-совпадение, 0 новых игр, 0 новых сейвов'],
  ])('reverse:done %j', (payload, want) => {
    expect(reverseDoneToast(payload)).toBe(want);
  });

  it.each([
    [{}, 'Бэкапы синхронизированы: импорт 0'],
    [
      { importedSnapshots: 0, createdGames: 0, createdLocations: 0, deadSnapshots: 0 },
      'Бэкапы синхронизированы: импорт 0',
    ],
    [
      { importedSnapshots: 4, createdGames: 1, createdLocations: 2 },
      'Бэкапы синхронизированы: импорт 4, создано записей 3',
    ],
    [{ importedSnapshots: 4, deadSnapshots: 2 }, 'Бэкапы синхронизированы: импорт 4, удалено мёртвых 2'],
    [
      { importedSnapshots: 1, createdLocations: 1, deadSnapshots: 5 },
      'Бэкапы синхронизированы: импорт 1, создано записей 1, удалено мёртвых 5',
    ],
  ])('reconcile:done %j', (payload, want) => {
    expect(reconcileDoneToast(payload)).toBe(want);
  });
});

describe('root state helpers', () => {
  it('cycles the six desktop pages and comes back after six presses', () => {
    const seen = ['dashboard'];
    let page = 'dashboard' as Parameters<typeof nextPage>[0];
    for (let i = 0; i < 6; i++) seen.push((page = nextPage(page)));
    expect(seen).toEqual(['dashboard', 'stores', 'storage', 'switch', 'backups', 'settings', 'dashboard']);
  });

  it('swaps the open record for the reloaded one and keeps it when the game is gone', () => {
    const view = (id: string, name: string) => ({ game: { id, name }, installations: [], installed: false });
    const old = view('g1', 'Old');
    const fresh = view('g1', 'New');
    expect(refreshOpenGame(old, [view('g2', 'x'), fresh])).toBe(fresh);
    expect(refreshOpenGame(old, [view('g2', 'x')])).toBe(old);
    expect(refreshOpenGame(null, [fresh])).toBeNull();
    // A record without an id never takes another game's place.
    const odd = { installations: [] } as unknown as ReturnType<typeof view>;
    expect(refreshOpenGame(odd, [{ installations: [] } as unknown as ReturnType<typeof view>, fresh])).toBe(odd);
  });
});
