// The console's Bluetooth screen: searches, pairs, connects and disconnects
// devices, headphones first. The search and the pairing run in the program
// and report by events, so rows appear while the user already moves through
// the list. One device operation at a time.

import { useEffect, useMemo, useState } from 'preact/hooks';
import { raiseToast } from '../app/actions';
import { createThrottle, relabel, useButton, useControllerKind, useNav } from '../controller/bus';
import type { BluetoothDevice } from '../devices/model';
import { fixed } from '../i18n/language';
import { errorText } from '../lib/errors';
import { soundEngine } from '../sound';
import type { BeepName } from '../sound/engine';
import { useStores } from '../stores/page';
import { bluetoothState, mergeDevices, orderBluetooth } from './devices';
import { layerLevels, useLayer } from './layers';
import { PickerFrame } from './Picker';

export interface BluetoothPickerProps {
  onClose: () => void;
  play?: (name: BeepName) => void;
  now?: () => number;
}

const stateChip = {
  'connected': fixed('подключено'),
  'paired-idle': fixed('подключить'),
  'unpaired': fixed('запарить'),
};

export function BluetoothPicker({ onClose, play = (n) => soundEngine.play(n), now }: BluetoothPickerProps) {
  const stores = useStores();
  const { app, on } = stores;
  const kind = useControllerKind(stores.controller);
  const [map, setMap] = useState<Map<string, BluetoothDevice>>(() => new Map());
  const [scanning, setScanning] = useState(false);
  const [busyId, setBusyIdState] = useState<string | null>(null);
  const [notes, setNotes] = useState<Record<string, string>>({});
  const [focus, setFocus] = useState(0);
  const throttle = useMemo(() => createThrottle(100, now), [now]);
  const [state] = useState(() => ({ busy: null as string | null, alive: true }));
  const setBusy = (id: string | null) => {
    state.busy = id;
    if (state.alive) setBusyIdState(id);
  };
  const note = (id: string, text: string) => setNotes((n) => ({ ...n, [id]: text }));
  const toast = (level: 'success' | 'error', text: string) => raiseToast(stores, level, text);
  // Why the list or the search failed, shown in the picker itself.
  const [failure, setFailure] = useState<string | null>(null);
  const fail = (text: string) => {
    if (state.alive) setFailure(text);
    toast('error', text);
  };

  const list = orderBluetooth(map.values());
  const current = Math.min(focus, Math.max(0, list.length - 1));

  const fetchList = () =>
    app.ListBluetoothDevices().then(
      (devices) => {
        if (!state.alive) return;
        setFailure(null);
        setMap((m) => mergeDevices(m, Array.isArray(devices) ? devices : []));
      },
      (err: unknown) => fail(fixed('Не удалось получить список Bluetooth-устройств: ') + errorText(err)),
    );
  const scan = () => app.ScanBluetoothDevices().catch((err: unknown) => console.error('ScanBluetoothDevices:', err));

  useEffect(() => {
    void fetchList();
    const offs = [
      on('bluetooth:scan-start', () => setScanning(true)),
      on('bluetooth:found', (d) => setMap((m) => mergeDevices(m, [d]))),
      on('bluetooth:scan-done', () => setScanning(false)),
      on('bluetooth:scan-error', (text) => {
        setScanning(false);
        fail(fixed('BT поиск: ') + errorText(text ?? ''));
      }),
      on('bluetooth:device-changed', (id) => {
        // A pairing that failed before it could report leaves only this
        // event behind: the device is free again.
        if (state.busy !== null && state.busy === id) setBusy(null);
        void fetchList();
      }),
      on('bluetooth:pair-start', (p) => p?.id && setBusy(p.id)),
      on('bluetooth:pair-done', (p) => {
        if (state.busy === p?.id) setBusy(null);
        if (p?.ok) {
          play('select');
          toast('success', fixed('Запарено и подключено'));
          void fetchList();
        } else if (p?.id) note(p.id, p.detail || fixed('не удалось запарить'));
      }),
    ];
    void scan();
    return () => {
      state.alive = false;
      offs.forEach((off) => off());
    };
  }, []);

  const activate = async (d: BluetoothDevice | undefined) => {
    if (!d || state.busy !== null) return;
    play('select');
    note(d.id, '');
    setBusy(d.id);
    if (!d.paired) {
      try {
        await app.PairBluetoothDevice(d.id);
      } catch (err) {
        toast('error', fixed('Ошибка Bluetooth: ') + errorText(err));
        setBusy(null);
      }
      return;
    }
    try {
      const r = await app.ConnectBluetoothDevice(d.id);
      if (r?.ok) toast('success', fixed`Подключено: ${d.name}`);
      else {
        note(d.id, r?.detail || r?.status || '');
        if (r?.status === 'error') toast('error', fixed('Ошибка Bluetooth: ') + (r.detail || fixed('ошибка')));
      }
      void fetchList();
    } catch (err) {
      toast('error', fixed('Ошибка Bluetooth: ') + errorText(err));
    }
    setBusy(null);
  };
  const disconnect = async (d: BluetoothDevice | undefined) => {
    if (!d || !(d.paired && d.connected) || state.busy !== null) return;
    play('select');
    setBusy(d.id);
    try {
      await app.DisconnectBluetoothDevice(d.id);
      toast('success', fixed`Отключено: ${d.name}`);
      void fetchList();
    } catch (err) {
      toast('error', fixed('Ошибка Bluetooth: ') + errorText(err));
    }
    setBusy(null);
  };
  const searchAgain = () => {
    setNotes({});
    void scan();
  };
  const wizard = () =>
    app
      .OpenWindowsBluetoothSettings()
      .catch((err: unknown) => toast('error', fixed('Не открылось: ') + errorText(err)));
  const close = () => {
    play('back');
    onClose();
  };
  const step = (delta: number) => {
    if (!throttle()) return;
    const next = Math.max(0, Math.min(list.length - 1, current + delta));
    if (next !== current) {
      setFocus(next);
      play('move');
    }
  };

  const active = useLayer(layerLevels.picker, {
    ArrowUp: () => step(-1),
    ArrowDown: () => step(1),
    Enter: () => void activate(list[current]),
    Delete: () => void disconnect(list[current]),
    Backspace: () => void disconnect(list[current]),
    r: searchAgain,
    R: searchAgain,
    Escape: close,
  });
  useNav(stores.controller, (dir) => {
    if (!active()) return;
    if (dir === 'up') step(-1);
    else if (dir === 'down') step(1);
  });
  useButton(stores.controller, (button) => {
    if (!active()) return;
    const acts: Record<string, () => void> = {
      a: () => void activate(list[current]),
      y: () => void disconnect(list[current]),
      x: searchAgain,
      rb: searchAgain,
      lb: () => void wizard(),
      b: close,
      back: close,
    };
    acts[button]?.();
  });

  return (
    <PickerFrame testId="bluetooth-picker" title={fixed('Bluetooth — поиск и подключение')}>
      <div class="text-muted">
        {relabel(fixed('↑↓ — выбрать, A — запарить / подключить, Y — отключить, X — искать'), kind)}{' '}
        {fixed(
          'снова, B — закрыть. Чтобы запарить новые наушники, переведи их в режим сопряжения. Подключение может занять до ~30с.',
        )}
      </div>
      <div class={scanning ? 'console-pulse' : 'text-muted'} data-testid="bt-status">
        {scanning
          ? fixed('🔎 Ищу устройства поблизости…')
          : failure !== null
            ? fixed('X / R — попробовать снова.')
            : fixed('Готово. X / R — искать снова.')}
      </div>
      {failure !== null ? (
        <div class="console-picker-error" role="alert" data-testid="picker-error">
          {failure}
        </div>
      ) : null}
      {list.length === 0 && !scanning && failure === null ? (
        <div class="card" data-testid="bt-empty">
          {fixed('Ничего не найдено. Переведи наушники в режим сопряжения и нажми «Искать снова» (X / R).')}
        </div>
      ) : null}
      <div class="console-bt-list">
        {list.map((d, i) => {
          const st = bluetoothState(d);
          const busyRow = busyId === d.id;
          return (
            <div
              key={d.id}
              class={`console-row${i === current ? ' focused' : ''}${busyRow ? ' busy' : ''}`}
              data-bt={d.id}
              data-focused={i === current ? 'true' : undefined}
              onMouseEnter={() => setFocus(i)}
              onClick={() => {
                setFocus(i);
                void activate(d);
              }}
            >
              <span>{d.isAudio ? '🎧' : '📶'}</span>
              <span class="grow">
                <b>{d.name}</b>
                <div class="text-muted">{`${d.address ?? ''} · ${d.classHex ?? ''}`}</div>
                {notes[d.id] ? <div class="console-note">{'⚠ ' + notes[d.id]}</div> : null}
              </span>
              <span class="chip" data-state={st}>
                {busyRow ? fixed('↻ работаю…') : stateChip[st]}
              </span>
              {st === 'connected' ? (
                <button
                  class="btn btn-ghost"
                  data-action="disconnect"
                  title={fixed('Отключить (Y / Del)')}
                  onClick={(e) => {
                    e.stopPropagation();
                    void disconnect(d);
                  }}
                >
                  ✕
                </button>
              ) : null}
            </div>
          );
        })}
      </div>
      <div class="console-picker-buttons">
        <button class="btn" data-action="search" onClick={searchAgain}>
          {relabel(fixed('🔎 Искать снова (X / R)'), kind)}
        </button>
        <button
          class="btn"
          data-action="wizard"
          title={fixed(
            'Для BLE-наушников, которые не находятся через обычный поиск — открывает настройки Bluetooth рабочего стола.',
          )}
          onClick={() => void wizard()}
        >
          {relabel(fixed('➕ Через настройки рабочего стола (LB)'), kind)}
        </button>
        <button class="btn" data-action="close" onClick={close}>
          {relabel(fixed('Закрыть (B / Esc)'), kind)}
        </button>
      </div>
    </PickerFrame>
  );
}
