// @vitest-environment happy-dom
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { BluetoothDevice, Monitor } from '../devices/model';
import { readText, StorageKeys, writeText } from '../lib/storage';
import { createFakeBridge, deferred, type FakeBridge, type Handler } from '../testing/fakeBridge';
import { mountInStores, query, settle, testContainer } from '../testing/mountPage';
import { AudioPicker } from './AudioPicker';
import { BluetoothPicker } from './BluetoothPicker';
import { MonitorPicker } from './MonitorPicker';
import { PickerForm } from './Picker';
import { nav, pad, press, testClock } from './testing';
import { VolumeOverlay } from './VolumeOverlay';

const view = testContainer();
beforeEach(() => localStorage.clear());
afterEach(() => vi.useRealTimers());

async function setup(
  handlers: Record<string, Handler>,
  render: (m: { played: string[]; clock: ReturnType<typeof testClock> }) => preact.VNode,
) {
  const fake = createFakeBridge({ GetControllerKind: () => '', ...handlers });
  const toasts: string[] = [];
  fake.on('toast', (p: any) => toasts.push(`${p.level}: ${p.message}`));
  const played: string[] = [];
  const clock = testClock();
  await mountInStores(view.el, fake, render({ played, clock }));
  return { fake, toasts, played, clock };
}
const emit = (fake: FakeBridge, name: string, payload?: unknown) =>
  act(async () => {
    fake.emit(name, payload);
    await settle();
  });

const mon = (id: string, x: number, primary = false): Monitor => ({
  id,
  name: `Screen ${id}`,
  width: 1920,
  height: 1080,
  positionX: x,
  positionY: 0,
  isPrimary: primary,
  isEnabled: true,
});
const prep = {
  monitors: [mon('HDMI-2', 1920), mon('HDMI-1', 0, true), mon('DP-1', -1920)],
  vx: -1920,
  vy: 0,
  vw: 5760,
  vh: 1080,
};

describe('monitor picker', () => {
  const mount = (finish: Handler) => {
    const done = vi.fn();
    return setup({ FinishMonitorPick: finish, CancelMonitorPick: () => null }, ({ played, clock }) => (
      <MonitorPicker prep={prep} onDone={done} ratio={1} play={(n) => played.push(n)} now={clock.now} />
    )).then((m) => ({ ...m, done }));
  };

  it('draws one copy per monitor, each marking its own screen, the primary selected', async () => {
    writeText(StorageKeys.soleMonitorId, 'gone');
    await mount(() => null);
    const copies = [...document.querySelectorAll('[data-copy]')];
    expect(copies.map((c) => c.getAttribute('data-copy'))).toEqual(['DP-1', 'HDMI-1', 'HDMI-2']);
    for (const c of copies) {
      const marked = c.querySelector('.console-this-screen')!.closest('[data-monitor]')!;
      expect(marked.getAttribute('data-monitor')).toBe(c.getAttribute('data-copy'));
      expect(c.querySelector('[data-selected="true"]')!.getAttribute('data-monitor')).toBe('HDMI-1');
    }
    expect((copies[1] as HTMLElement).style.left).toBe('1920px');
  });

  it('confirm while busy does nothing; a failure toasts and lets the user choose again', async () => {
    const call = deferred();
    const m = await mount(() => call.promise);
    await pad(m.fake, 'a');
    await pad(m.fake, 'a');
    await press('Enter');
    expect(m.fake.callsOf('FinishMonitorPick')).toEqual([['HDMI-1']]);
    expect(query<HTMLButtonElement>('[data-action="confirm"]').disabled).toBe(true);
    await act(async () => call.reject(new Error('mode change refused')));
    await settle();
    expect(m.toasts).toEqual(['error: Не удалось переключить мониторы: mode change refused']);
    expect(query<HTMLButtonElement>('[data-action="confirm"]').disabled).toBe(false);
    expect(m.done).not.toHaveBeenCalled();
  });

  it('a choice is stored and reported; a skip cancels', async () => {
    const m = await mount(() => null);
    m.clock.advance(200);
    await nav(m.fake, 'right');
    await pad(m.fake, 'a');
    expect(m.fake.callsOf('FinishMonitorPick')).toEqual([['HDMI-2']]);
    expect(readText(StorageKeys.soleMonitorId)).toBe('HDMI-2');
    expect(m.toasts).toEqual(['success: Активный монитор: HDMI-2']);
    expect(m.done).toHaveBeenCalledWith('HDMI-2');
  });

  it('skip: back sound, cancel, done without an id', async () => {
    const m = await mount(() => null);
    await pad(m.fake, 'b');
    expect(m.fake.callsOf('CancelMonitorPick')).toHaveLength(1);
    expect(m.done).toHaveBeenCalledWith(null);
    expect(m.played).toEqual(['back']);
  });
});

describe('audio picker', () => {
  const devices = [
    { id: 'spk', name: 'Speakers', dataFlow: 'render', isDefault: true },
    { id: 'hdmi', name: 'TV', dataFlow: 'render', isDefault: false },
    { id: 'mic', name: 'Mic', dataFlow: 'capture', isDefault: true },
  ];
  const mount = (set: Handler = () => null) => {
    const closed = vi.fn();
    return setup({ ListAudioDevices: () => devices, SetDefaultAudioDevice: set }, ({ played, clock }) => (
      <AudioPicker onClose={closed} play={(n) => played.push(n)} now={clock.now} />
    )).then((m) => ({ ...m, closed }));
  };

  it('choosing the current default closes with the back sound and calls nothing', async () => {
    const m = await mount();
    await pad(m.fake, 'a');
    expect(m.fake.callsOf('SetDefaultAudioDevice')).toEqual([]);
    expect(m.played).toEqual(['back']);
    expect(m.closed).toHaveBeenCalled();
  });

  it('sets another output, toasts it and reads the list again; input is the other column', async () => {
    const m = await mount();
    await nav(m.fake, 'down');
    await pad(m.fake, 'a');
    expect(m.fake.callsOf('SetDefaultAudioDevice')).toEqual([['hdmi']]);
    expect(m.toasts).toEqual(['success: Вывод: TV']);
    expect(m.fake.callsOf('ListAudioDevices')).toHaveLength(2);
    await pad(m.fake, 'rb');
    expect(query('[data-focused="true"]').getAttribute('data-device')).toBe('mic');
  });

  it('a refusal toasts and keeps the picker', async () => {
    const m = await mount(() => {
      throw new Error('no such sink');
    });
    await nav(m.fake, 'down');
    await pad(m.fake, 'a');
    expect(m.toasts).toEqual(['error: Не удалось сменить устройство: no such sink']);
    expect(m.closed).not.toHaveBeenCalled();
  });
});

describe('volume overlay', () => {
  const mount = (volume: object) =>
    setup(
      { GetVolume: () => volume, VolumeStepUp: () => null, VolumeStepDown: () => null, SetVolumeMute: () => null },
      ({ played, clock }) => <VolumeOverlay onClose={() => {}} play={(n) => played.push(n)} now={clock.now} />,
    );

  it('RB twice within 80 ms steps once; LB later steps down by 5', async () => {
    const m = await mount({ level: 0.5, muted: false, step: 25, stepCount: 50 });
    await pad(m.fake, 'rb');
    m.clock.advance(40);
    await pad(m.fake, 'rb');
    expect(m.fake.callsOf('VolumeStepUp')).toEqual([[5]]);
    m.clock.advance(80);
    await pad(m.fake, 'lb');
    expect(m.fake.callsOf('VolumeStepDown')).toEqual([[5]]);
    expect(query('[data-testid="volume-step"]').textContent).toBe('Шаг ≈ 2.0% (от драйвера) · 25/50');
  });

  it('up does nothing while not muted; down mutes', async () => {
    const m = await mount({ level: 1, muted: false, step: 49, stepCount: 0 });
    await nav(m.fake, 'up');
    expect(m.fake.callsOf('SetVolumeMute')).toEqual([]);
    await nav(m.fake, 'down');
    expect(m.fake.callsOf('SetVolumeMute')).toEqual([[true]]);
  });

  it('lights no segment while muted, even at full level', async () => {
    await mount({ level: 1, muted: true, step: 50, stepCount: 50 });
    expect(document.querySelectorAll('.console-volume-seg.lit')).toHaveLength(0);
    expect(query('[data-testid="volume-level"]').textContent).toBe('MUTE');
  });
});

describe('bluetooth picker', () => {
  const dev = (id: string, over: Partial<BluetoothDevice>): BluetoothDevice => ({
    id,
    address: `AA:${id}`,
    name: id,
    connected: false,
    paired: false,
    remembered: false,
    isAudio: true,
    classHex: '0x240404',
    ...over,
  });
  const mount = (handlers: Record<string, Handler>) =>
    setup(
      {
        ListBluetoothDevices: () => [dev('buds', {}), dev('pods', { paired: true })],
        ScanBluetoothDevices: () => null,
        ...handlers,
      },
      ({ played, clock }) => <BluetoothPicker onClose={() => {}} play={(n) => played.push(n)} now={clock.now} />,
    );
  const chip = (id: string) => query(`[data-bt="${id}"] .chip`).textContent;
  const noteOf = (id: string) => query(`[data-bt="${id}"] .console-note`)?.textContent ?? null;

  it('lists, scans at once, and shows rows in order', async () => {
    const m = await mount({});
    expect(m.fake.callsOf('ScanBluetoothDevices')).toHaveLength(1);
    expect([...document.querySelectorAll('[data-bt]')].map((e) => e.getAttribute('data-bt'))).toEqual(['pods', 'buds']);
    await emit(m.fake, 'bluetooth:found', dev('anc', { paired: true, connected: true }));
    expect(document.querySelector('[data-bt]')!.getAttribute('data-bt')).toBe('anc');
  });

  it('pairing: busy from the call, a failed pair-done leaves its note, a second device waits', async () => {
    const m = await mount({ PairBluetoothDevice: () => null });
    await nav(m.fake, 'down'); // buds, unpaired
    await pad(m.fake, 'a');
    expect(m.fake.callsOf('PairBluetoothDevice')).toEqual([['buds']]);
    expect(chip('buds')).toBe('↻ работаю…');
    m.clock.advance(200);
    await nav(m.fake, 'up');
    await pad(m.fake, 'a');
    expect(m.fake.callsOf('ConnectBluetoothDevice')).toEqual([]);
    await emit(m.fake, 'bluetooth:pair-done', { id: 'buds', ok: false });
    expect(noteOf('buds')).toBe('⚠ не удалось запарить');
    expect(chip('buds')).toBe('запарить');
  });

  it('a pairing that ends only with device-changed frees the device', async () => {
    const m = await mount({ PairBluetoothDevice: () => null });
    await nav(m.fake, 'down');
    await pad(m.fake, 'a');
    await emit(m.fake, 'bluetooth:device-changed', 'buds');
    expect(chip('buds')).toBe('запарить');
  });

  it('a successful pair-done toasts and reads the list again', async () => {
    const m = await mount({ PairBluetoothDevice: () => null });
    await emit(m.fake, 'bluetooth:pair-start', { id: 'buds' });
    await emit(m.fake, 'bluetooth:pair-done', { id: 'buds', ok: true });
    expect(m.toasts).toEqual(['success: Запарено и подключено']);
    expect(m.fake.callsOf('ListBluetoothDevices')).toHaveLength(2);
  });

  it.each([
    [{ ok: true, status: 'connected', detail: '' }, null, ['success: Подключено: pods']],
    [{ ok: false, status: 'unreachable', detail: '' }, '⚠ unreachable', []],
    [{ ok: false, status: 'no-audio-profile', detail: 'no A2DP' }, '⚠ no A2DP', []],
    [{ ok: false, status: 'error', detail: '' }, '⚠ error', ['error: Ошибка Bluetooth: ошибка']],
  ])('connect answering %o: note %s, toasts %o', async (result, note, toasts) => {
    const m = await mount({ ConnectBluetoothDevice: () => result });
    await pad(m.fake, 'a');
    expect(noteOf('pods')).toBe(note);
    expect(m.toasts).toEqual(toasts);
    expect(chip('pods')).toBe('подключить');
  });
});

// Without a sound server or a system bus the picker says why in its own
// body (a toast would sit behind the dialog's backdrop), in both forms.
describe('a picker that cannot list', () => {
  it.each([
    [
      'audio',
      'dialog',
      'ListAudioDevices',
      'PulseAudio: connection refused',
      'Не удалось получить список аудиоустройств: ',
      'Нет активных устройств',
    ],
    [
      'audio',
      'console',
      'ListAudioDevices',
      'PulseAudio: connection refused',
      'Не удалось получить список аудиоустройств: ',
      'Нет активных устройств',
    ],
    [
      'bluetooth',
      'dialog',
      'ListBluetoothDevices',
      'system bus: no such file',
      'Не удалось получить список Bluetooth-устройств: ',
      'Ничего не найдено',
    ],
    [
      'bluetooth',
      'console',
      'ListBluetoothDevices',
      'system bus: no such file',
      'Не удалось получить список Bluetooth-устройств: ',
      'Ничего не найдено',
    ],
  ] as const)('%s picker as a %s shows the reason', async (which, form, op, reason, prefix, emptyText) => {
    const failing = () => {
      throw new Error(reason);
    };
    const picker = which === 'audio' ? <AudioPicker onClose={() => {}} /> : <BluetoothPicker onClose={() => {}} />;
    await setup({ [op]: failing, ScanBluetoothDevices: () => null }, () => (
      <PickerForm.Provider value={form}>{picker}</PickerForm.Provider>
    ));
    const shown = document.querySelector('[data-testid="picker-error"]');
    const lead = reason.startsWith('PulseAudio') ? 'Звуковой сервер не отвечает. ' : '';
    expect(shown?.textContent).toBe(prefix + lead + reason);
    expect(shown?.closest(`[data-testid="${which}-picker"]`)).not.toBeNull();
    expect(document.body.textContent).not.toContain(emptyText);
  });

  it('a failed Bluetooth search says so in the picker too', async () => {
    const m = await setup({ ListBluetoothDevices: () => [], ScanBluetoothDevices: () => null }, () => (
      <BluetoothPicker onClose={() => {}} />
    ));
    await emit(m.fake, 'bluetooth:scan-error', 'adapter is powered off');
    expect(query('[data-testid="picker-error"]').textContent).toBe('BT поиск: adapter is powered off');
  });
});
