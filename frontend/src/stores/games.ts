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
  // Reloads coalesce: while a fetch is in flight, every further request joins
  // one queued fetch that starts when the first answers, so a burst of library
  // events costs at most two calls. Resolves once a fetch started after the
  // request has answered.
  reload(): Promise<void>;
  // Connects the store and resolves once its first fetch has answered or
  // failed.
  loaded(): Promise<void>;
}

export function createGamesStore(app: Bridge['App'], on: Bridge['on']): GamesStore {
  let first: Promise<void> | null = null;
  const store = createStore<Library>({ games: [], scanned: false }, () => {
    for (const name of reloadEvents) on(name, () => void reload());
    on('reverse:done', () => store.set({ ...store.get(), scanned: true }));
    first = reload();
  });

  let inFlight: Promise<void> | null = null;
  let queued: Promise<void> | null = null;

  function fetchOnce(): Promise<void> {
    return app.ListGames().then(
      (list) => store.set({ ...store.get(), games: Array.isArray(list) ? list : [] }),
      (err: unknown) => console.error('ListGames:', err),
    );
  }

  function start(): Promise<void> {
    const run = fetchOnce().finally(() => {
      inFlight = null;
    });
    inFlight = run;
    return run;
  }

  function reload(): Promise<void> {
    if (!inFlight) return start();
    if (!queued) {
      queued = inFlight.then(() => {
        queued = null;
        return start();
      });
    }
    return queued;
  }

  function loaded(): Promise<void> {
    store.connect();
    return first!;
  }

  return { get: store.get, subscribe: store.subscribe, connect: store.connect, reload, loaded };
}
