// The one place that knows how the page talks to the program.
//
// The program serves this page from a loopback server and passes a per-run
// token in the address fragment (#token=...). Calls are POSTs to
// /__bridge/call carrying the token in a header; events arrive as one
// server-sent-event stream. The one exception to "only here": index.html
// posts the first game-list call itself, before this script has loaded, and
// the bridge takes that answer (`early`). Everything else in the page uses only:
//
//   const games = await App.ListGames();          // rejects with Error(text)
//   const off = on('scan:done', (payload) => …);  // off() unsubscribes
//
// A rejection's message is the program's error text, unchanged, so screens
// can show it as it is. The page's `App` has the typed shape of
// operations.ts; `createBridge` without a shape gives any PascalCase name.
// `on` takes the event names of events.ts, each with its payload's type.

import type { EventName, Events } from './events';
import type { Operations } from './operations';

export type EventCallback = (payload: any) => void;
export type BoundOp = (...args: unknown[]) => Promise<any>;

export interface BridgeDeps {
  fetch: typeof fetch;
  EventSource?: new (url: string) => Pick<EventSource, 'onmessage' | 'close'>;
  hash: () => string;
  // An answer already asked for before the bridge existed (the page's own
  // start asks for the game list while the script is still loading): the
  // response of a call of `method` without arguments, handed over once, or
  // undefined.
  early?: (method: string) => Promise<Response> | undefined;
}

export interface Bridge<Ops = Operations> {
  call(method: string, ...args: unknown[]): Promise<any>;
  App: Ops;
  on<K extends EventName>(name: K, cb: (payload: Events[K]) => void): () => void;
}

// Reads the token out of a fragment such as "#token=ab12…"; other fragment
// parameters may stand beside it.
export function tokenFromHash(hash: string): string {
  const params = new URLSearchParams(hash.replace(/^#/, ''));
  return params.get('token') ?? '';
}

// Operation names are PascalCase; anything else read off `App` (a promise's
// "then", JSON's "toJSON", symbols) must not turn into a call.
export function isOperationName(key: string | symbol): key is string {
  return typeof key === 'string' && /^[A-Z]/.test(key);
}

export function createBridge<Ops extends object = Record<string, BoundOp>>(deps: BridgeDeps): Bridge<Ops> {
  const token = () => tokenFromHash(deps.hash());
  const listeners = new Map<string, Set<EventCallback>>();
  let source: Pick<EventSource, 'onmessage' | 'close'> | null = null;

  function post(method: string, args: unknown[]): Promise<Response> {
    return deps.fetch('/__bridge/call', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Velmorant-Token': token() },
      // JSON turns an absent (undefined) argument into null, as the program expects.
      body: JSON.stringify({ method, args }),
    });
  }

  async function call(method: string, ...args: unknown[]): Promise<any> {
    const early = args.length === 0 ? deps.early?.(method) : undefined;
    // An early request that never reached the program is made again.
    const response = await (early ? early.catch(() => post(method, args)) : post(method, args));
    if (!response.ok) throw new Error(`bridge: ${method}: HTTP ${response.status}`);
    const answer = await response.json();
    if (answer && typeof answer === 'object' && 'error' in answer && answer.error != null) {
      throw new Error(String(answer.error));
    }
    return answer?.result ?? null;
  }

  function dispatch(raw: string) {
    let message: { name?: unknown; payload?: unknown };
    try {
      message = JSON.parse(raw);
    } catch {
      return;
    }
    if (typeof message?.name !== 'string') return;
    const set = listeners.get(message.name);
    if (!set) return;
    for (const cb of [...set]) {
      try {
        cb(message.payload);
      } catch (err) {
        console.error(`event ${message.name}:`, err);
      }
    }
  }

  function ensureStream() {
    if (source || !deps.EventSource) return;
    source = new deps.EventSource(`/__bridge/events?token=${encodeURIComponent(token())}`);
    source.onmessage = (ev: MessageEvent) => dispatch(String(ev.data));
  }

  function on(name: string, cb: EventCallback): () => void {
    ensureStream();
    let set = listeners.get(name);
    if (!set) listeners.set(name, (set = new Set()));
    set.add(cb);
    return () => {
      set!.delete(cb);
    };
  }

  const App = new Proxy({} as Ops, {
    get: (_target, op) => (isOperationName(op) ? (...args: unknown[]) => call(op, ...args) : undefined),
  });

  return { call, App, on };
}

// What index.html asked for before this script ran: method name -> response.
type EarlyCalls = Record<string, Promise<Response> | undefined>;

export function takeEarly(calls: EarlyCalls | undefined, method: string): Promise<Response> | undefined {
  const answer = calls?.[method];
  if (calls && answer) delete calls[method];
  return answer;
}

const pageBridge = createBridge<Operations>({
  fetch: (...a) => globalThis.fetch(...a),
  EventSource: typeof EventSource === 'undefined' ? undefined : EventSource,
  hash: () => (typeof location === 'undefined' ? '' : location.hash),
  early: (method) => takeEarly((globalThis as { __velmorantEarly?: EarlyCalls }).__velmorantEarly, method),
});

export const App = pageBridge.App;
export const on = pageBridge.on;
