// The program update the page knows of: the cached check's answer when it
// says one is available, then each "update:available" event.

import type { Bridge } from '../bridge';
import { createStore, type Store } from '../lib/store';
import type { UpdateInfo } from '../records';

export interface UpdateStore extends Pick<Store<UpdateInfo | null>, 'get' | 'subscribe' | 'connect'> {
  // Drops the held update (the user dismissed or skipped it).
  forget(): void;
}

export function createUpdateStore(app: Bridge['App'], on: Bridge['on']): UpdateStore {
  const store = createStore<UpdateInfo | null>(null, () => {
    app.GetCachedUpdate().then(
      (info) => {
        if (info?.available === true) store.set(info);
      },
      (err: unknown) => console.error('GetCachedUpdate:', err),
    );
    on('update:available', (p) => store.set(p ?? null));
  });
  return { get: store.get, subscribe: store.subscribe, connect: store.connect, forget: () => store.set(null) };
}
