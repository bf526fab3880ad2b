import { describe, expect, it, vi } from 'vitest';
import { createBridge, takeEarly, tokenFromHash } from './bridge';
import { deferred, flush } from './testing/fakeBridge';

const token = 'ab'.repeat(32);

function fakeFetch(respond: (body: any) => { status?: number; json?: unknown }) {
  const requests: { url: string; init: RequestInit; body: any }[] = [];
  const fetch = vi.fn(async (url: string, init: RequestInit) => {
    const body = JSON.parse(String(init.body));
    requests.push({ url, init, body });
    const { status = 200, json = { result: null } } = respond(body);
    return new Response(JSON.stringify(json), { status, headers: { 'Content-Type': 'application/json' } });
  });
  return { fetch: fetch as unknown as typeof globalThis.fetch, requests };
}

class FakeEventSource {
  static made: FakeEventSource[] = [];
  onmessage: ((ev: MessageEvent) => void) | null = null;
  onerror: ((ev: Event) => void) | null = null;
  onopen: ((ev: Event) => void) | null = null;
  readyState = 1;
  constructor(public url: string) {
    FakeEventSource.made.push(this);
  }
  close() {}
  deliver(data: string) {
    this.onmessage?.({ data } as MessageEvent);
  }
  // As a browser reports it: a dropped stream (CONNECTING, it retries by
  // itself), a refused one (CLOSED), a stream open again.
  drop() {
    this.readyState = 0;
    this.onerror?.(new Event('error'));
  }
  refuse() {
    this.readyState = 2;
    this.onerror?.(new Event('error'));
  }
  reopen() {
    this.readyState = 1;
    this.onopen?.(new Event('open'));
  }
}

describe('bridge calls', () => {
  it('posts the method and its arguments with the token and resolves with the result', async () => {
    const { fetch, requests } = fakeFetch(() => ({ json: { result: [{ id: 'g1' }] } }));
    const bridge = createBridge({ fetch, hash: () => `#token=${token}` });
    await expect(bridge.App.ListGames()).resolves.toEqual([{ id: 'g1' }]);
    await bridge.App.Toast('info', undefined, 3);
    expect(requests[0].url).toBe('/__bridge/call');
    expect(requests[0].init.method).toBe('POST');
    expect((requests[0].init.headers as Record<string, string>)['X-Velmorant-Token']).toBe(token);
    expect(requests[0].body).toEqual({ method: 'ListGames', args: [] });
    expect(String(requests[1].init.body)).toBe('{"method":"Toast","args":["info",null,3]}');
  });

  it.each([
    ['an error text, byte for byte', { json: { error: 'база не открыта' } }, 'база не открыта'],
    ['an unknown method', { json: { error: 'unknown method Nope' } }, 'unknown method Nope'],
    ['a refused token', { status: 403, json: {} }, 'bridge: Op: HTTP 403'],
  ])('rejects with %s', async (_what, answer, message) => {
    const { fetch } = fakeFetch(() => answer);
    const bridge = createBridge({ fetch, hash: () => `#token=${token}` });
    const err = await bridge.App.Op().catch((e: unknown) => e);
    expect(err).toBeInstanceOf(Error);
    expect((err as Error).message).toBe(message);
  });

  it('is not mistaken for a promise or serialised into calls', async () => {
    const { fetch, requests } = fakeFetch(() => ({}));
    const bridge = createBridge({ fetch, hash: () => '' });
    expect(await Promise.resolve(bridge.App)).toBe(bridge.App);
    expect(JSON.stringify({ app: bridge.App })).toBe('{"app":{}}');
    expect(requests).toHaveLength(0);
  });

  it('resolves null for an operation without a result', async () => {
    const { fetch } = fakeFetch(() => ({ json: { result: null } }));
    const bridge = createBridge({ fetch, hash: () => '' });
    await expect(bridge.call('Toast', 'info', 'x')).resolves.toBeNull();
  });

  it('posts the calls made while held once the hold ends, in their order, and takes an early answer at once', async () => {
    const { fetch, requests } = fakeFetch((body) => ({ json: { result: `posted ${body.method}` } }));
    const early = { ListGames: Promise.resolve(new Response(JSON.stringify({ result: 'early list' }))) } as Record<
      string,
      Promise<Response> | undefined
    >;
    const bridge = createBridge({ fetch, hash: () => '', early: (m) => takeEarly(early, m) });
    const hold = deferred();
    bridge.holdCalls(hold.promise);
    const answers = [bridge.App.GetRunState(), bridge.App.IsScanning()];
    await expect(bridge.App.ListGames()).resolves.toBe('early list');
    await flush();
    expect(requests).toEqual([]);
    // A hold that fails ends as well.
    hold.reject(new Error('the face never came'));
    await expect(Promise.all(answers)).resolves.toEqual(['posted GetRunState', 'posted IsScanning']);
    expect(requests.map((r) => r.body.method)).toEqual(['GetRunState', 'IsScanning']);
    // Once it has ended, calls go out at once again.
    const later = bridge.App.GetConfig();
    expect(requests).toHaveLength(3);
    await later;
  });

  it('takes an answer asked for early once, for a call without arguments, and posts every other call', async () => {
    const { fetch, requests } = fakeFetch((body) => ({ json: { result: `posted ${body.method}` } }));
    const early = {
      ListGames: Promise.resolve(new Response(JSON.stringify({ result: 'early list' }))),
      GetConfig: Promise.resolve(new Response(JSON.stringify({ error: 'база не открыта' }))),
    } as Record<string, Promise<Response> | undefined>;
    const bridge = createBridge({ fetch, hash: () => `#token=${token}`, early: (m) => takeEarly(early, m) });
    await expect(bridge.call('ListGames', 'with an argument')).resolves.toBe('posted ListGames');
    await expect(bridge.App.ListGames()).resolves.toBe('early list');
    await expect(bridge.App.ListGames()).resolves.toBe('posted ListGames');
    // An early answer is read like any other: an error text rejects the call.
    await expect(bridge.App.GetConfig()).rejects.toThrow('база не открыта');
    expect(requests.map((r) => r.body)).toEqual([
      { method: 'ListGames', args: ['with an argument'] },
      { method: 'ListGames', args: [] },
    ]);
    expect(early).toEqual({});
  });

  it('asks again when the early request never reached the program', async () => {
    const { fetch, requests } = fakeFetch(() => ({ json: { result: ['g1'] } }));
    const early = { ListGames: Promise.reject(new TypeError('Failed to fetch')) };
    const bridge = createBridge({ fetch, hash: () => '', early: (m) => takeEarly(early, m) });
    await expect(bridge.App.ListGames()).resolves.toEqual(['g1']);
    expect(requests).toHaveLength(1);
  });

  it('has nothing early when the page asked for nothing', () => {
    expect(takeEarly(undefined, 'ListGames')).toBeUndefined();
    expect(takeEarly({}, 'ListGames')).toBeUndefined();
  });

  it.each([
    [`#token=${token}`, token],
    [`#foo=1&token=${token}`, token],
    ['', ''],
    ['#other', ''],
  ])('reads the token from %s', (hash, want) => {
    expect(tokenFromHash(hash)).toBe(want);
  });
});

describe('bridge events', () => {
  it('opens one stream with the token and hands each event to its subscribers until they leave', () => {
    FakeEventSource.made = [];
    const { fetch } = fakeFetch(() => ({}));
    const bridge = createBridge({ fetch, EventSource: FakeEventSource, hash: () => `#token=${token}` });
    const toasts: unknown[] = [];
    const done: unknown[] = [];
    const offToast = bridge.on('toast', (p) => toasts.push(p));
    bridge.on('scan:done', (p) => done.push(p));
    bridge.on('scan:done', () => {
      throw new Error('a broken subscriber does not stop the others');
    });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(FakeEventSource.made.map((s) => s.url)).toEqual([`/__bridge/events?token=${token}`]);
    const [stream] = FakeEventSource.made;
    stream.deliver('{"name":"toast","payload":{"level":"info","message":"привет"}}');
    stream.deliver('{"name":"scan:done","payload":{"gamesUpserted":2}}');
    stream.deliver('not json');
    stream.deliver('{"payload":1}');
    offToast();
    stream.deliver('{"name":"toast","payload":{"level":"info","message":"late"}}');
    expect(toasts).toEqual([{ level: 'info', message: 'привет' }]);
    expect(done).toEqual([{ gamesUpserted: 2 }]);
  });
});

describe('whether the page reaches the program', () => {
  type Answer = { status?: number; json?: unknown } | 'no server';
  function bridgeAnswering(answers: Answer[]) {
    const fetch = vi.fn(async () => {
      const a = answers.shift() ?? {};
      if (a === 'no server') throw new TypeError('Failed to fetch');
      return new Response(JSON.stringify(a.json ?? { result: null }), { status: a.status ?? 200 });
    });
    FakeEventSource.made = [];
    const bridge = createBridge({
      fetch: fetch as unknown as typeof globalThis.fetch,
      EventSource: FakeEventSource,
      hash: () => `#token=${token}`,
    });
    const seen: string[] = [];
    bridge.link.subscribe((state) => seen.push(state));
    return { bridge, seen };
  }

  it.each<[string, Answer[], string[]]>([
    ['answered calls, an error text among them', [{}, { json: { error: 'база не открыта' } }], []],
    [
      'a refused bridge call (a page error, not a lost link)',
      [{ status: 400, json: { error: 'invalid bridge call' } }],
      [],
    ],
    ['no server', ['no server'], ['lost']],
    ['a refused token', [{ status: 403 }], ['lost']],
    ['no server, then an answer', ['no server', 'no server', {}], ['lost', 'ok']],
    [
      'a refused token, then an answer with an error text',
      [{ status: 403 }, { json: { error: 'нет' } }],
      ['lost', 'ok'],
    ],
  ])('%s: %j', async (_what, answers, want) => {
    const { bridge, seen } = bridgeAnswering(answers);
    for (let i = answers.length; i > 0; i--) await bridge.call('ListGames').catch(() => {});
    expect(seen).toEqual(want);
  });

  it.each<[string, (s: FakeEventSource) => void, string[]]>([
    ['dropped once, then open again', (s) => (s.drop(), s.reopen()), []],
    ['dropped, open again, dropped again', (s) => (s.drop(), s.reopen(), s.drop(), s.reopen()), []],
    ['dropped and failing again on its retry', (s) => (s.drop(), s.drop()), ['lost']],
    ['refused', (s) => s.refuse(), ['lost']],
  ])('an event stream %s: %j', (_what, happen, want) => {
    const { bridge, seen } = bridgeAnswering([]);
    bridge.on('toast', () => {});
    happen(FakeEventSource.made[0]);
    expect(seen).toEqual(want);
  });
});
