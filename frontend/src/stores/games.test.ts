import { describe, expect, it, vi } from 'vitest';
import { createFakeBridge, deferred, flush } from '../testing/fakeBridge';
import { createGamesStore } from './games';

const view = (id: string) => ({ game: { id, name: id } });

describe('game list reloads', () => {
  it('coalesce a burst of library events into one fetch in flight and one queued', async () => {
    const answers: ReturnType<typeof deferred>[] = [];
    const fake = createFakeBridge({
      ListGames: () => {
        const d = deferred();
        answers.push(d);
        return d.promise;
      },
    });
    const store = createGamesStore(fake.App, fake.on);
    store.connect();
    expect(answers).toHaveLength(1);
    // A scan of a large library: hundreds of game events while the first fetch runs.
    for (let i = 0; i < 300; i++) {
      fake.emit('scan:game', { id: `g${i}` });
      fake.emit('match:game', { id: `g${i}` });
    }
    await flush();
    expect(answers).toHaveLength(1);
    answers[0].resolve([view('old')]);
    await flush();
    expect(answers).toHaveLength(2);
    expect(store.get().games.map((g) => g.game.id)).toEqual(['old']);
    answers[1].resolve([view('new')]);
    await flush();
    expect(answers).toHaveLength(2);
    expect(store.get().games.map((g) => g.game.id)).toEqual(['new']);
  });

  it('fetch again after a failed fetch, keeping the held list', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    let fail = false;
    const fake = createFakeBridge({
      ListGames: () => (fail ? Promise.reject(new Error('database is locked')) : [view('a')]),
    });
    const store = createGamesStore(fake.App, fake.on);
    await store.reload();
    fail = true;
    await store.reload();
    expect(store.get().games.map((g) => g.game.id)).toEqual(['a']);
    fail = false;
    fake.handlers.ListGames = () => [view('b')];
    await store.reload();
    expect(store.get().games.map((g) => g.game.id)).toEqual(['b']);
    vi.restoreAllMocks();
  });

  it('resolve a reload requested during a fetch only after a later fetch answered', async () => {
    const first = deferred();
    let n = 0;
    const fake = createFakeBridge({ ListGames: () => (++n === 1 ? first.promise : [view('second')]) });
    const store = createGamesStore(fake.App, fake.on);
    const a = store.reload();
    const b = store.reload();
    first.resolve([view('first')]);
    await a;
    await b;
    expect(store.get().games.map((g) => g.game.id)).toEqual(['second']);
  });
});
