import { describe, expect, it } from 'vitest';
import {
  busText,
  failedReport,
  kindText,
  padIds,
  slotLines,
  slotZeroVirtual,
  type GamepadReport,
  type PadDevice,
} from './model';

const device = (fields: Partial<PadDevice>): PadDevice => ({
  instanceId: 'USB\\X',
  slot: -1,
  ig: -1,
  xinput: true,
  ...fields,
});
const report = (fields: Partial<GamepadReport>): GamepadReport => ({
  slots: [],
  devices: [],
  vigemPads: 0,
  sources: [],
  kind: '',
  ...fields,
});

describe('game-pad card rules', () => {
  it.each([
    [0x045e, 0x028e, '045e:028e'],
    [0x54c, 0xce6, '054c:0ce6'],
    [undefined, 0, '0000:0000'],
  ])('ids %d:%d -> %s', (vid, pid, want) => expect(padIds(vid, pid)).toBe(want));

  it.each([
    ['xbox', 'Xbox / XInput'],
    ['playstation', 'PlayStation'],
    ['steam', 'Steam Controller'],
    ['switch', 'switch'],
  ])('kind %s -> %s', (kind, want) => expect(kindText(kind)).toBe(want));

  it.each([
    ['usb', 'USB'],
    ['bluetooth', 'Bluetooth'],
    ['virtual', 'виртуальный'],
    ['other', null],
    [undefined, null],
  ])('bus %s -> %s', (bus, want) => expect(busText(bus)).toBe(want));

  it('a failed report gives four free slots', () => {
    expect(slotLines(failedReport('нет доступа'), null).map((s) => [s.slot, s.connected])).toEqual([
      [0, false],
      [1, false],
      [2, false],
      [3, false],
    ]);
  });

  it('a slot names the device in it, else its own name, with the ids, the virtual chip and the probe answer', () => {
    const r = report({
      slots: [
        { slot: 0, connected: true, vid: 0x45e, pid: 0x28e, name: 'XInput pad' },
        { slot: 1, connected: true, vid: 0, pid: 0, name: 'Pad 2', virtual: true },
      ],
      devices: [device({ slot: 0, name: 'Xbox 360 Controller', virtualBy: 'Sunshine' })],
    });
    expect(slotLines(r, [true, false, false, false]).slice(0, 2)).toEqual([
      { slot: 0, connected: true, name: 'Xbox 360 Controller', ids: '045e:028e', virtual: 'Sunshine', answers: true },
      { slot: 1, connected: true, name: 'Pad 2', ids: '', virtual: 'виртуальный', answers: false },
    ]);
  });

  it.each([
    [
      'a virtual device in slot 0',
      report({ slots: [{ slot: 0, connected: true }], devices: [device({ slot: 0, virtualBy: 'Sunshine' })] }),
      true,
    ],
    [
      'a physical device in a slot that says virtual',
      report({ slots: [{ slot: 0, connected: true, virtual: true }], devices: [device({ slot: 0 })] }),
      false,
    ],
    ['a virtual slot without a device', report({ slots: [{ slot: 0, connected: true, virtual: true }] }), true],
    ['a free slot 0', report({ slots: [{ slot: 0, connected: false, virtual: true }] }), false],
  ])('slot-0 warning: %s', (_what, r, want) => expect(slotZeroVirtual(r)).toBe(want));
});
