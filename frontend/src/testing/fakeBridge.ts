// A stand-in for the program in unit tests: bound operations answer through
// handlers the test sets, `emit` delivers an event to the page's subscribers,
// and `calls` records every call in order. Operations without a handler reject
// with the program's "unknown method" text. `Toast` emits "toast" as the
// program does. `link` stays "ok" unless the test sets it.

import { createBridge, isOperationName, type Bridge, type EventCallback, type LinkState } from '../bridge';
import type { Operations } from '../operations';
import { createStore, type Store } from '../lib/store';

export type Handler = (...args: any[]) => unknown;

export interface FakeBridge extends Bridge {
  // Set by the test: whether the page still reaches the program.
  link: Store<LinkState>;
  handlers: Record<string, Handler>;
  calls: { method: string; args: unknown[] }[];
  emit(name: string, payload?: unknown): void;
  callsOf(method: string): unknown[][];
  listenerCount(name: string): number;
}

export function createFakeBridge(handlers: Record<string, Handler> = {}): FakeBridge {
  const listeners = new Map<string, Set<EventCallback>>();
  const calls: { method: string; args: unknown[] }[] = [];
  const fake: FakeBridge = {
    handlers: {
      Toast: (level: unknown, message: unknown) => fake.emit('toast', { level, message }),
      ...handlers,
    },
    calls,
    link: createStore<LinkState>('ok'),
    async call(method, ...args) {
      calls.push({ method, args });
      const h = fake.handlers[method];
      if (!h) throw new Error(`unknown method ${method}`);
      return (await h(...args)) ?? null;
    },
    App: new Proxy({} as Bridge['App'], {
      get: (_t, op) => (isOperationName(op) ? (...args: unknown[]) => fake.call(op, ...args) : undefined),
    }),
    on(name, cb) {
      let set = listeners.get(name);
      if (!set) listeners.set(name, (set = new Set()));
      set.add(cb);
      return () => void set!.delete(cb);
    },
    emit(name, payload) {
      for (const cb of [...(listeners.get(name) ?? [])]) cb(payload);
    },
    callsOf: (method) => calls.filter((c) => c.method === method).map((c) => c.args),
    listenerCount: (name) => listeners.get(name)?.size ?? 0,
  };
  return fake;
}

// The page's own bridge over a fetch that `fake`'s handlers answer as the
// program does ({result} or {error}), for tests of what the page makes of its
// transport: with `program.up` false every request fails as with no server
// there, with `program.refusesToken` the program answers 403. Events still
// come from `fake.emit`.
export function overHttp(fake: FakeBridge) {
  const program = { up: true, refusesToken: false };
  const answer = (body: unknown, status = 200) => new Response(JSON.stringify(body), { status });
  const bridge = createBridge<Operations>({
    fetch: (async (_url: string, init?: RequestInit) => {
      if (!program.up) throw new TypeError('Failed to fetch');
      if (program.refusesToken) return answer({ error: 'forbidden' }, 403);
      const { method, args } = JSON.parse(String(init?.body));
      try {
        return answer({ result: (await fake.call(method, ...args)) ?? null });
      } catch (err) {
        return answer({ error: err instanceof Error ? err.message : String(err) });
      }
    }) as typeof fetch,
    hash: () => '#token=test',
  });
  return { bridge, program };
}

// Lets every already-settled promise callback run.
export async function flush(rounds = 5): Promise<void> {
  for (let i = 0; i < rounds; i++) await new Promise<void>((r) => queueMicrotask(r));
}

// A promise with its resolve and reject exposed, to hold a call open.
export function deferred<T = unknown>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
