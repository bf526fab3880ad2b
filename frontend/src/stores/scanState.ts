// The library-scan state the whole page shares: whether a scan runs and the
// phase line the desktop face shows under its banners.

import { App as pageApp, on as pageOn, type Bridge } from '../bridge';
import { fixed } from '../i18n/language';
import { createStore, type Store } from '../lib/store';
import { count } from '../lib/plural';

export interface ScanState {
  scanning: boolean;
  phase: string;
}

export type ScanStartAnswer = 'ok' | 'busy' | 'failed';

export interface ScanStateStore extends Pick<Store<ScanState>, 'get' | 'subscribe' | 'connect'> {
  update(fields: Partial<ScanState>): void;
  start(): Promise<ScanStartAnswer>;
}

const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

export function createScanStateStore(app: Bridge['App'], on: Bridge['on']): ScanStateStore {
  const store = createStore<ScanState>({ scanning: false, phase: '' }, () => {
    on('scan:state', (p) => update({ scanning: Boolean(p?.scanning) }));
    on('scan:progress', (p) => {
      const name = p?.name ? String(p.name) : '';
      update({ phase: name ? `${p?.phase ?? ''}: ${name}` : String(p?.phase ?? '') });
    });
    on('scan:done', () => update({ phase: fixed('matching & enriching…') }));
    on('reverse:progress', (p) =>
      update({
        phase: fixed`Поиск по сейвам: проверено ${num(p?.checked)}, совпало ${num(p?.matched)}, ${count(num(p?.created), 'newGame')}`,
      }),
    );
    app.IsScanning().then(
      (running) => {
        if (Boolean(running) !== store.get().scanning) update({ scanning: Boolean(running) });
      },
      (err) => console.error('IsScanning:', err),
    );
  });

  // Merges the fields; a value that says "not scanning" never keeps a phase.
  function update(fields: Partial<ScanState>) {
    const next = { ...store.get(), ...fields };
    if (!next.scanning) next.phase = '';
    store.set(next);
  }

  async function start(): Promise<ScanStartAnswer> {
    if (store.get().scanning) return 'busy';
    update({ scanning: true, phase: fixed('starting…') });
    let answer: ScanStartAnswer;
    try {
      await app.ScanLibrary();
      answer = 'ok';
    } catch (err) {
      const text = err instanceof Error ? err.message : String(err);
      console.error('ScanLibrary:', text);
      answer = text.includes('already in progress') ? 'busy' : 'failed';
    }
    let running = false;
    try {
      running = Boolean(await app.IsScanning());
    } catch {
      running = false;
    }
    update({ scanning: running });
    return answer;
  }

  return { get: store.get, subscribe: store.subscribe, connect: store.connect, update, start };
}

export const scanState = createScanStateStore(pageApp, pageOn);
