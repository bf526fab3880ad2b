// The streaming host's status the page shares (the settings section and the
// update banner): each "sunshine:status" payload, and a fresh read on demand.

import type { Bridge } from '../bridge';
import { createStore, type Store } from '../lib/store';
import type { StreamingStatus } from '../streaming/model';

export interface StreamingStatusStore extends Pick<Store<StreamingStatus | null>, 'get' | 'subscribe' | 'connect'> {
  // Asks the program again; a failure is only logged.
  refresh(): Promise<void>;
}

export function createStreamingStatusStore(app: Bridge['App'], on: Bridge['on']): StreamingStatusStore {
  const refresh = async () => {
    try {
      store.set((await app.GetStreamingStatus()) ?? null);
    } catch (err) {
      console.error('GetStreamingStatus:', err);
    }
  };
  const store = createStore<StreamingStatus | null>(null, () => {
    on('sunshine:status', (p) => store.set(p ?? null));
    void refresh();
  });
  return { get: store.get, subscribe: store.subscribe, connect: store.connect, refresh };
}
