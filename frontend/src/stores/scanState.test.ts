import { describe, expect, it, vi } from 'vitest';
import { createFakeBridge, deferred, flush } from '../testing/fakeBridge';
import { createScanStateStore } from './scanState';

function setup(handlers = {}) {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  const fake = createFakeBridge({ IsScanning: () => false, ...handlers });
  const store = createScanStateStore(fake.App, fake.on);
  return { fake, store };
}

describe('scan state store', () => {
  it('subscribes and asks IsScanning once, on first use only', async () => {
    const { fake, store } = setup({ IsScanning: () => true });
    expect(fake.callsOf('IsScanning')).toHaveLength(0);
    expect(store.get()).toEqual({ scanning: false, phase: '' });
    await flush();
    expect(store.get().scanning).toBe(true);
    store.get();
    store.subscribe(() => {});
    expect(fake.callsOf('IsScanning')).toHaveLength(1);
    expect(fake.listenerCount('scan:progress')).toBe(1);
  });

  it('applies the first IsScanning answer only when it differs', async () => {
    const { store } = setup({ IsScanning: () => false });
    const seen: unknown[] = [];
    store.subscribe((v) => seen.push(v));
    await flush();
    expect(seen).toEqual([]);
  });

  it('follows the scan events and empties the phase whenever not scanning', () => {
    const { fake, store } = setup();
    store.get();
    const steps: [string, unknown, { scanning: boolean; phase: string }][] = [
      ['scan:state', { scanning: true }, { scanning: true, phase: '' }],
      ['scan:progress', { phase: 'steam', name: 'Hades' }, { scanning: true, phase: 'steam: Hades' }],
      ['scan:progress', { phase: 'drives', name: '' }, { scanning: true, phase: 'drives' }],
      ['scan:done', { gamesUpserted: 3 }, { scanning: true, phase: 'matching & enriching…' }],
      [
        'reverse:progress',
        { checked: 10, matched: 2 },
        { scanning: true, phase: 'Поиск по сейвам: проверено 10, совпало 2, 0 новых игр' },
      ],
      ['scan:state', { scanning: false }, { scanning: false, phase: '' }],
      ['scan:progress', { phase: 'late', name: 'x' }, { scanning: false, phase: '' }],
    ];
    for (const [name, payload, want] of steps) {
      fake.emit(name, payload);
      expect(store.get(), name).toEqual(want);
    }
  });

  it.each([
    ['resolves', () => ({ gamesUpserted: 1 }), 'ok'],
    ['is refused as already running', () => Promise.reject(new Error('scan already in progress')), 'busy'],
    ['fails', () => Promise.reject(new Error('база не открыта')), 'failed'],
  ])('start when ScanLibrary %s answers %s and re-reads IsScanning', async (_what, scan, want) => {
    const { fake, store } = setup({ ScanLibrary: scan });
    await flush();
    fake.handlers.IsScanning = () => false;
    expect(await store.start()).toBe(want);
    expect(store.get()).toEqual({ scanning: false, phase: '' });
    expect(fake.callsOf('ScanLibrary')).toHaveLength(1);
    expect(fake.callsOf('IsScanning')).toHaveLength(2);
  });

  it('shows "starting…" during the call, answers busy to a second start, and ends not scanning when IsScanning fails', async () => {
    const scan = deferred();
    const { fake, store } = setup({ ScanLibrary: () => scan.promise });
    await flush();
    const first = store.start();
    expect(store.get()).toEqual({ scanning: true, phase: 'starting…' });
    expect(await store.start()).toBe('busy');
    expect(fake.callsOf('ScanLibrary')).toHaveLength(1);
    fake.handlers.IsScanning = () => Promise.reject(new Error('gone'));
    scan.resolve({});
    expect(await first).toBe('ok');
    expect(store.get().scanning).toBe(false);
  });

  it('keeps scanning true when IsScanning says the service still runs', async () => {
    const { fake, store } = setup({ ScanLibrary: () => Promise.reject(new Error('scan already in progress')) });
    await flush();
    fake.handlers.IsScanning = () => true;
    expect(await store.start()).toBe('busy');
    expect(store.get()).toEqual({ scanning: true, phase: 'starting…' });
  });
});
