// Module stores: shared page state that outlives any one screen. A store holds
// one value and a set of subscribers; its `init` runs once, on first use (or
// on `connect`), to subscribe to program events and fetch the starting value.
//
//   const counter = createStore(0, (store) => { on('tick', () => store.set(counter.get() + 1)); });
//   function View() { const n = useStore(counter); … }

import { useEffect, useState } from 'preact/hooks';

export interface Store<T> {
  get(): T;
  set(value: T): void;
  subscribe(cb: (value: T) => void): () => void;
  // Runs `init` now unless it already ran.
  connect(): void;
}

export function createStore<T>(initial: T, init?: (store: Store<T>) => void): Store<T> {
  let value = initial;
  let started = false;
  const subscribers = new Set<(value: T) => void>();

  const store: Store<T> = {
    get() {
      connect();
      return value;
    },
    set(next: T) {
      value = next;
      for (const cb of [...subscribers]) cb(value);
    },
    subscribe(cb) {
      connect();
      subscribers.add(cb);
      return () => {
        subscribers.delete(cb);
      };
    },
    connect,
  };

  function connect() {
    if (started) return;
    started = true;
    init?.(store);
  }

  return store;
}

// The store's current value; the calling component re-renders on each change.
export function useStore<T>(store: Pick<Store<T>, 'get' | 'subscribe'>): T {
  const [value, setValue] = useState(() => store.get());
  useEffect(() => {
    setValue(store.get());
    return store.subscribe((v) => setValue(() => v));
  }, [store]);
  return value;
}
