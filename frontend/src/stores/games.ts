// The game library the whole page shares: the list `ListGames` sends, read
// again on every library event, and whether a reverse scan has finished since
// the page opened (the empty dashboard's text depends on it).

import type { Bridge } from '../bridge';
import { createStore, type Store } from '../lib/store';
import type { GameView } from '../records';

// Each of these events makes the store fetch the game list again.
export const reloadEvents = [
  'scan:game',
  'match:game',
  'meta:game',
  'inst:size',
  'playtime:changed',
  'backup:done',
  'scan:done',
  'reverse:done',
  'reconcile:done',
] as const;

export interface Library {
  games: GameView[];
  scanned: boolean;
}

export interface GamesStore extends Pick<Store<Library>, 'get' | 'subscribe' | 'connect'> {
  // Fetches the list again; a failed fetch keeps the list held and is logged.
  reload(): Promise<void>;
}

export function createGamesStore(app: Bridge['App'], on: Bridge['on']): GamesStore {
  const store = createStore<Library>({ games: [], scanned: false }, () => {
    for (const name of reloadEvents) on(name, () => void reload());
    on('reverse:done', () => store.set({ ...store.get(), scanned: true }));
    void reload();
  });

  function reload(): Promise<void> {
    return app.ListGames().then(
      (list) => store.set({ ...store.get(), games: Array.isArray(list) ? list : [] }),
      (err: unknown) => console.error('ListGames:', err),
    );
  }

  return { get: store.get, subscribe: store.subscribe, connect: store.connect, reload };
}
