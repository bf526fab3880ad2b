// The events the program sends to the page, each name with the payload it
// carries; `on` in bridge.ts takes only these names. The program's own tests
// check this table against the names its code emits, as they check
// operations.ts against the bound operations.

import type {
  ReconcileResult,
  RelocateProgress,
  RestoreProgress,
  ReverseScanResult,
  RunState,
  ScanResult,
  SwitchProgress,
  SwitchStatus,
} from './records';
import type { BluetoothDevice, Monitor } from './devices/model';
import type { CleanupProgress } from './storage/model';
import type { StreamingStatus } from './streaming/model';

// A game the library scan, the matcher or the artwork pass has just written.
export interface GameTouched {
  id: string;
  name?: string;
}

export interface Events {
  // A library scan began or ended.
  'scan:state': { scanning: boolean };
  // The scan's current step: a launcher's name, or the drive pass.
  'scan:progress': { phase: string; name?: string };
  'scan:source-done': { name: string; count: number };
  'scan:game': GameTouched;
  // The scan's totals; matching and the save-side scan follow.
  'scan:done': ScanResult;
  'match:game': GameTouched;
  'meta:game': GameTouched;
  'reverse:progress': { checked: number; matched: number; created: number };
  'reverse:done': ReverseScanResult;
  // The backup root and the database agree again; sent at start-up only when
  // something was imported or removed.
  'reconcile:done': ReconcileResult;
  // The backup root is not there at start-up (a disk not mounted): its rows
  // stay, nothing is backed up until it is back. `error` is the program's
  // text, "папка бэкапов недоступна: <root>".
  'backup:root-unreachable': { root: string; error: string };
  // An automatic backup of a save location failed (once per location and
  // cause); `error` is "не удалось сохранить <path>: <cause>".
  'watcher:backup-failed': { game: string; locationId: string; path: string; error: string };
  // An installation's folder was measured.
  'inst:size': { id: string; gameId: string; size: number };
  // A play session began (startedAt) or ended (endedAt, durationSeconds).
  'playtime:changed': { gameId: string; startedAt?: number; endedAt?: number; durationSeconds?: number };
  'gamerun:changed': RunState;
  'restore:progress': RestoreProgress;
  // A command-line backup that the running program carried out.
  'backup:done': { created: number };
  'backuproot:progress': RelocateProgress;
  'cleanup:progress': CleanupProgress;
  'storage:changed': { gameId: string };
  'stores:sync-start': { accountId: string };
  // One account's sync ended: its title count, or its error.
  'stores:account-done': { accountId: string; count?: number; error?: string };
  'stores:sync-done': null;
  'stores:library-changed': null;
  'switch:status': SwitchStatus;
  'switch:progress': SwitchProgress;
  'toast': { level: string; message: string };
  // Shell mode: the window's close button opens the power menu instead.
  'shell:open-power-menu': null;
  // A Bluetooth search: its start, each device heard or known, its end with
  // the number found, or its error text.
  'bluetooth:scan-start': null;
  'bluetooth:found': BluetoothDevice;
  'bluetooth:scan-done': { count: number };
  'bluetooth:scan-error': string;
  // A pairing began or ended (detail: why it failed); then the device's id
  // once its record may have changed.
  'bluetooth:pair-start': { id: string };
  'bluetooth:pair-done': { id: string; ok: boolean; detail?: string };
  'bluetooth:device-changed': string;

  // A game pad came or went (kind: "xbox", "playstation", "steam"), and the
  // pad's input: a direction, a pressed button, the right stick's scroll.
  'controller:state': { connected?: boolean; kind?: string };
  'controller:nav': { dir?: string };
  'controller:button': { button?: string };
  'controller:scroll': { dx?: number; dy?: number };
  // One line of a pad repair's progress.
  'pads:progress': string;
  // The streaming host's status after a change, and one log line of its job.
  'sunshine:status': StreamingStatus | null;
  'sunshine:progress': string;
  // The monitor layout changed (positions, sizes or which are active).
  'display:changed': Monitor[];
  // A newer release of the program that the update check offers.
  'update:available': { available: boolean; [field: string]: unknown } | null;
}

export type EventName = keyof Events;

// Events the page already listens for whose sender is still to come; the
// list shrinks as each lands.
export const notYetEmitted = [] as const satisfies readonly EventName[];
