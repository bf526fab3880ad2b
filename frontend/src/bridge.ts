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
//
// `link` says whether the page still reaches the program: "lost" once a call
// finds no server or is refused its token (a tab kept from an earlier run: a
// new port and token at every start), or the event stream is refused or
// drops twice with no reconnection between (a stream the server ended once
// reconnects by itself); "ok" again once a call is answered.

import type { EventName, Events } from './events';
import { createStore, type Store } from './lib/store';
import type { Operations } from './operations';

export type EventCallback = (payload: any) => void;
export type BoundOp = (...args: unknown[]) => Promise<any>;

export type LinkState = 'ok' | 'lost';

type Stream = Pick<EventSource, 'onmessage' | 'onerror' | 'onopen' | 'readyState' | 'close'>;

export interface BridgeDeps {
  fetch: typeof fetch;
  EventSource?: new (url: string) => Stream;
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
  link: Pick<Store<LinkState>, 'get' | 'subscribe'>;
}

export interface PageBridge<Ops = Operations> extends Bridge<Ops> {
  // Holds back the posting of the calls made from now until `until` settles
  // (an early answer is still taken at once): the page's start keeps the
  // requests of its banners and strips off the way to its first tiles.
  holdCalls(until: Promise<unknown>): void;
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

export function createBridge<Ops extends object = Record<string, BoundOp>>(deps: BridgeDeps): PageBridge<Ops> {
  const token = () => tokenFromHash(deps.hash());
  const listeners = new Map<string, Set<EventCallback>>();
  let source: Stream | null = null;
  const link = createStore<LinkState>('ok');
  const setLink = (state: LinkState) => {
    if (link.get() !== state) link.set(state);
  };

  function post(method: string, args: unknown[]): Promise<Response> {
    return deps.fetch('/__bridge/call', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Velmorant-Token': token() },
      // JSON turns an absent (undefined) argument into null, as the program expects.
      body: JSON.stringify({ method, args }),
    });
  }

  let held: Promise<void> | null = null;
  function holdCalls(until: Promise<unknown>) {
    const hold = until.then(
      () => {},
      () => {},
    );
    held = hold;
    void hold.then(() => {
      if (held === hold) held = null;
    });
  }

  async function call(method: string, ...args: unknown[]): Promise<any> {
    const early = args.length === 0 ? deps.early?.(method) : undefined;
    if (!early && held) await held;
    let response: Response;
    try {
      // An early request that never reached the program is made again.
      response = await (early ? early.catch(() => post(method, args)) : post(method, args));
    } catch (err) {
      setLink('lost');
      throw err;
    }
    if (response.status === 403) setLink('lost');
    if (!response.ok) throw new Error(`bridge: ${method}: HTTP ${response.status}`);
    setLink('ok');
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
    const stream = new deps.EventSource(`/__bridge/events?token=${encodeURIComponent(token())}`);
    source = stream;
    stream.onmessage = (ev: MessageEvent) => dispatch(String(ev.data));
    // A refused stream is closed for good; a dropped one reconnects by
    // itself, and a second failure before it opened again means the program
    // is gone.
    let dropped = false;
    stream.onopen = () => {
      dropped = false;
    };
    stream.onerror = () => {
      if (stream.readyState === 2 /* CLOSED */ || dropped) setLink('lost');
      dropped = true;
    };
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

  return { call, App, on, link, holdCalls };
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
export const link = pageBridge.link;
export const holdCalls = pageBridge.holdCalls;
