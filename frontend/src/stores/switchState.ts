// The console connection the page shares: the last Switch status and the
// running transfer's progress. A finished progress (done reaching a non-zero
// total) disappears `clearMs` later unless a newer one arrived meanwhile.

import type { Bridge } from '../bridge';
import { createStore, type Store } from '../lib/store';
import type { SwitchProgress, SwitchStatus } from '../records';

export interface SwitchState {
  status: SwitchStatus | null;
  progress: SwitchProgress | null;
}

export type SwitchStateStore = Pick<Store<SwitchState>, 'get' | 'subscribe' | 'connect'>;

export function createSwitchStateStore(app: Bridge['App'], on: Bridge['on'], clearMs = 1200): SwitchStateStore {
  let clearTimer: ReturnType<typeof setTimeout> | undefined;
  const store = createStore<SwitchState>({ status: null, progress: null }, () => {
    app.GetSwitchStatus().then(
      (status) => update({ status }),
      (err: unknown) => console.error('GetSwitchStatus:', err),
    );
    on('switch:status', (p) => update({ status: p ?? null }));
    on('switch:progress', (p: SwitchProgress) => {
      update({ progress: p });
      const total = Number(p?.total) || 0;
      if (total > 0 && (Number(p?.done) || 0) >= total) {
        clearTimeout(clearTimer);
        clearTimer = setTimeout(() => {
          if (store.get().progress === p) update({ progress: null });
        }, clearMs);
      }
    });
  });

  function update(fields: Partial<SwitchState>) {
    store.set({ ...store.get(), ...fields });
  }

  return { get: store.get, subscribe: store.subscribe, connect: store.connect };
}
