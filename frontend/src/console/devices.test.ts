import { describe, expect, it } from 'vitest';
import type { BluetoothDevice, Monitor } from '../devices/model';
import {
  bluetoothState,
  copyBox,
  initialMonitor,
  litSegments,
  mergeDevices,
  monitorLabel,
  orderBluetooth,
  orderMonitors,
  readVolume,
  stepPercent,
} from './devices';

const mon = (id: string, x: number, y: number, primary = false): Monitor => ({
  id,
  name: id,
  width: 1920,
  height: 1080,
  positionX: x,
  positionY: y,
  isPrimary: primary,
  isEnabled: true,
});

describe('monitors', () => {
  it.each([
    ['\\\\.\\DISPLAY2', 'DISPLAY 2'],
    ['display10', 'DISPLAY 10'],
    ['HDMI-1', 'HDMI-1'],
    ['DISPLAY', 'DISPLAY'],
  ])('%s is labelled %s', (id, label) => expect(monitorLabel(id)).toBe(label));

  it('orders by x, then y', () => {
    const order = orderMonitors([mon('c', 1920, 0), mon('b', 0, 1080), mon('a', 0, 0)]).map((m) => m.id);
    expect(order).toEqual(['a', 'b', 'c']);
  });

  const three = [mon('a', -1920, 0), mon('b', 0, 0, true), mon('c', 1920, 0)];
  it.each([
    ['the stored monitor', 'c', 2],
    ['the primary when the stored one is gone', 'gone', 1],
    ['the primary without a stored one', null, 1],
  ])('selects %s first', (_what, stored, index) => expect(initialMonitor(three, stored)).toBe(index));

  it('selects the first without a primary', () => {
    expect(initialMonitor([mon('a', 0, 0), mon('b', 1920, 0)], null)).toBe(0);
  });

  it('places each copy on its monitor, negative origin and ratio 1.25', () => {
    const prep = { vx: -1920, vy: -200 };
    expect(copyBox(mon('a', -1920, 0), prep, 1.25)).toEqual({ left: 0, top: 160, width: 1536, height: 864 });
    expect(copyBox(mon('b', 0, -200), prep, 1.25)).toEqual({ left: 1536, top: 0, width: 1536, height: 864 });
    expect(copyBox(mon('b', 0, -200), prep, 0)).toEqual({ left: 1920, top: 0, width: 1920, height: 1080 });
  });
});

describe('volume', () => {
  it('reads missing numbers as 0 and a step count of 0 as 50', () => {
    expect(readVolume({ level: 0.5, stepCount: 0 })).toEqual({ level: 0.5, muted: false, step: 0, stepCount: 50 });
    expect(readVolume(null)).toEqual({ level: 0, muted: false, step: 0, stepCount: 50 });
    expect(stepPercent(null)).toBe('2');
    expect(stepPercent(readVolume({ stepCount: 64 }))).toBe('1.6');
  });

  it.each([
    [0, false, 0],
    [0.5, false, 11],
    [1, false, 21],
    [1, true, 0],
  ])('level %s muted %s lights %s segments', (level, muted, lit) => expect(litSegments({ level, muted })).toBe(lit));
});

const bt = (id: string, over: Partial<BluetoothDevice>): BluetoothDevice => ({
  id,
  address: id,
  name: id,
  connected: false,
  paired: false,
  remembered: false,
  isAudio: false,
  classHex: '0x0',
  ...over,
});

describe('bluetooth', () => {
  it.each([
    [{ paired: true, connected: true }, 'connected'],
    [{ paired: true, connected: false }, 'paired-idle'],
    [{ paired: false, connected: true }, 'unpaired'],
  ])('%o is %s', (d, state) => expect(bluetoothState(d)).toBe(state));

  it('orders connected, paired, rest; audio first; then by name', () => {
    const order = orderBluetooth([
      bt('mouse', { paired: true }),
      bt('zeta', {}),
      bt('alpha', { isAudio: true }),
      bt('pods', { paired: true, connected: true, isAudio: true }),
      bt('keyboard', { paired: true, connected: true }),
      bt('Buds', { paired: true, isAudio: true }),
    ]).map((d) => d.id);
    expect(order).toEqual(['pods', 'keyboard', 'Buds', 'mouse', 'alpha', 'zeta']);
  });

  it('merges a newer record field by field', () => {
    const first = mergeDevices(new Map(), [bt('a', { name: 'Phones', isAudio: true })]);
    const next = mergeDevices(first, [{ id: 'a', connected: true } as BluetoothDevice, { name: 'no id' } as never]);
    expect(next.get('a')).toMatchObject({ name: 'Phones', isAudio: true, connected: true });
    expect(next.size).toBe(1);
  });
});
