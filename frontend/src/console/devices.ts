// The rules of the console's device pickers that do not depend on the screen:
// monitor labels, order and placement, the volume reading, and the Bluetooth
// list's states, order and merging.

import type { BluetoothDevice, Monitor, MonitorPickPrep, VolumeInfo } from '../devices/model';

// "DISPLAY 2" for an id holding "DISPLAY2" in any case (such as "\\.\DISPLAY2");
// any other id is its own label.
export function monitorLabel(id: string): string {
  const m = /display(\d+)/i.exec(id);
  return m ? `DISPLAY ${m[1]}` : id;
}

// Left to right, then top to bottom.
export function orderMonitors(monitors: readonly Monitor[]): Monitor[] {
  return [...monitors].sort((a, b) => a.positionX - b.positionX || a.positionY - b.positionY);
}

// The index first selected: the stored monitor, else the primary, else the first.
export function initialMonitor(ordered: readonly Monitor[], storedId: string | null): number {
  const stored = storedId ? ordered.findIndex((m) => m.id === storedId) : -1;
  if (stored >= 0) return stored;
  return Math.max(
    0,
    ordered.findIndex((m) => m.isPrimary),
  );
}

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

// Where the copy of the chooser for `m` stands in the page, in CSS pixels:
// the window spans the virtual screen from (vx, vy); `ratio` is the page's
// device pixel ratio.
export function copyBox(m: Monitor, prep: Pick<MonitorPickPrep, 'vx' | 'vy'>, ratio: number): Box {
  const r = ratio > 0 ? ratio : 1;
  return {
    left: (m.positionX - prep.vx) / r,
    top: (m.positionY - prep.vy) / r,
    width: m.width / r,
    height: m.height / r,
  };
}

const num = (v: unknown): number => {
  const n = Number(v);
  return Number.isFinite(n) ? n : 0;
};

// The volume as the overlay reads it: numbers with 0 for missing ones, and a
// step count of 50 when the driver gives none.
export function readVolume(v: Partial<VolumeInfo> | null | undefined): VolumeInfo {
  return {
    level: num(v?.level),
    muted: Boolean(v?.muted),
    step: num(v?.step),
    stepCount: num(v?.stepCount) || 50,
  };
}

export const volumeSegments = 21;

// How many of the bar's segments are lit: none while muted.
export function litSegments(v: Pick<VolumeInfo, 'level' | 'muted'>): number {
  if (v.muted) return 0;
  return Math.max(0, Math.min(volumeSegments, Math.round(v.level * volumeSegments)));
}

// "Шаг ≈ 2" before the first reading, then 100 / stepCount with one decimal.
export function stepPercent(v: VolumeInfo | null): string {
  if (!v) return '2';
  return (100 / Math.max(1, v.stepCount)).toFixed(1);
}

export type BluetoothState = 'connected' | 'paired-idle' | 'unpaired';

export function bluetoothState(d: Pick<BluetoothDevice, 'paired' | 'connected'>): BluetoothState {
  if (d.paired && d.connected) return 'connected';
  if (d.paired) return 'paired-idle';
  return 'unpaired';
}

const collator = new Intl.Collator(undefined, { sensitivity: 'base' });

// Connected first, then paired, then the rest; audio before others within
// each group; then by name.
export function orderBluetooth(devices: Iterable<BluetoothDevice>): BluetoothDevice[] {
  const rank = (d: BluetoothDevice) => (d.connected && d.paired ? 0 : d.paired ? 1 : 2);
  return [...devices].sort(
    (a, b) =>
      rank(a) - rank(b) || Number(!a.isAudio) - Number(!b.isAudio) || collator.compare(a.name ?? '', b.name ?? ''),
  );
}

// A newer record for an id merged over the old one, field by field.
export function mergeDevices(
  map: ReadonlyMap<string, BluetoothDevice>,
  records: readonly Partial<BluetoothDevice>[],
): Map<string, BluetoothDevice> {
  const next = new Map(map);
  for (const r of records) {
    if (!r || typeof r.id !== 'string' || r.id === '') continue;
    next.set(r.id, { ...(next.get(r.id) ?? ({} as BluetoothDevice)), ...r } as BluetoothDevice);
  }
  return next;
}
