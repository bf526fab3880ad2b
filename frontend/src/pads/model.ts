// What the game-pad card computes from the pad report: the texts of kinds
// and buses, the ids, the four slot lines and its warnings.

import { fixed } from '../i18n/language';

export interface SlotInfo {
  slot: number;
  connected: boolean;
  vid?: number;
  pid?: number;
  name?: string;
  virtual?: boolean;
}

export interface PadDevice {
  name?: string;
  instanceId: string;
  vid?: number;
  pid?: number;
  kind?: string;
  bus?: string;
  virtualBy?: string;
  slot: number;
  rebuild?: boolean;
  slotHow?: string;
  ig: number;
  xinput: boolean;
}

export interface GamepadReport {
  slots: SlotInfo[] | null;
  devices: PadDevice[] | null;
  vigemPads: number;
  hid?: string[] | null;
  sources: string[] | null;
  kind: string;
  error?: string;
}

export interface PadOpResult {
  before?: unknown;
  after?: unknown;
  note?: string;
}

// The report shown when the program could not make one.
export const failedReport = (error: string): GamepadReport => ({
  slots: [],
  devices: [],
  vigemPads: -1,
  sources: [],
  kind: '',
  error,
});

const kinds: Record<string, string> = { xbox: 'Xbox / XInput', playstation: 'PlayStation', steam: 'Steam Controller' };
export const kindText = (kind: string): string => kinds[kind] ?? kind;

const buses: Record<string, string> = { usb: 'USB', bluetooth: 'Bluetooth', virtual: fixed('виртуальный') };
// The bus chip's text; none for "other".
export const busText = (bus: string | undefined): string | null => (bus ? (buses[bus] ?? null) : null);

export const hexId = (id: number | undefined): string => ((id ?? 0) & 0xffff).toString(16).padStart(4, '0');
export const padIds = (vid: number | undefined, pid: number | undefined): string => `${hexId(vid)}:${hexId(pid)}`;

export interface SlotLine {
  slot: number;
  connected: boolean;
  name: string;
  // The ids, when either is not 0.
  ids: string;
  // The amber chip: who made the virtual pad, or "виртуальный".
  virtual: string | null;
  // After a probe: whether the slot answered.
  answers: boolean | null;
}

export function slotLines(report: GamepadReport, probe: boolean[] | null): SlotLine[] {
  return [0, 1, 2, 3].map((slot) => {
    const info = (report.slots ?? []).find((s) => s.slot === slot);
    const device = (report.devices ?? []).find((d) => d.slot === slot);
    const connected = Boolean(info?.connected);
    const vid = info?.vid ?? 0;
    const pid = info?.pid ?? 0;
    return {
      slot,
      connected,
      name: device?.name || info?.name || '',
      ids: vid || pid ? padIds(vid, pid) : '',
      virtual: device?.virtualBy ? device.virtualBy : info?.virtual ? fixed('виртуальный') : null,
      answers: probe ? probe[slot] === true : null,
    };
  });
}

// A virtual PlayStation-style pad that games take instead of the player's.
export const hiddenVirtualPad = (report: GamepadReport): boolean =>
  (report.devices ?? []).some((d) => Boolean(d.virtualBy) && d.xinput === false);

// Slot 0 held by a virtual pad: by the device in it, else by the slot itself.
export function slotZeroVirtual(report: GamepadReport): boolean {
  const info = (report.slots ?? []).find((s) => s.slot === 0);
  if (!info?.connected) return false;
  const device = (report.devices ?? []).find((d) => d.slot === 0);
  return device ? Boolean(device.virtualBy) : Boolean(info.virtual);
}

export function padElevationNote(runningAsShell: boolean): string {
  return runningAsShell
    ? fixed('Понадобится подтвердить polkit — геймпадом его не нажать, нужны мышь или клавиатура.')
    : fixed('Понадобится подтвердить polkit.');
}
