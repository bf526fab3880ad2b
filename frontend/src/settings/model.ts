// What the settings page computes from its fields and the program's answers:
// the number fields' clamps, the archive-folder check, the texts of the
// backup move and the reconcile, and the TV card's rules.

import { fixed } from '../i18n/language';
import { formatSize } from '../lib/format';
import type { ReconcileResult, RelocateProgress, RelocateResult } from '../records';

const num = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

// A field's text read as a decimal integer: `empty` for a blank or
// unreadable text, then clamped to min .. max.
function clampedInt(text: string, empty: number, min: number, max: number): number {
  const trimmed = text.trim();
  const n = /^[+-]?\d+/.test(trimmed) ? Number.parseInt(trimmed, 10) : empty;
  return Math.min(max, Math.max(min, n));
}

// Snapshots kept per save folder: 0 (no limit) .. 1000, blank → 0.
export const retentionFromText = (text: string): number => clampedInt(text, 0, 0, 1000);

// Minutes of quiet before the watcher backs up: 1 .. 1440, blank → 10.
export const quietMinutesFromText = (text: string): number => clampedInt(text, 10, 1, 1440);

// The quiet time shown in minutes; a stored 0 (or none) is the default ten.
export function quietMinutesShown(debounceMs: unknown): number {
  const ms = num(debounceMs) || 600_000;
  return Math.max(1, Math.round(ms / 60_000));
}

// A folder compared without its trailing separators and letter case.
const folderKey = (path: string): string => path.replace(/[\\/]+$/, '').toLowerCase();

// Whether `choice` is the backup folder or lies inside it; "/" and "\" both
// separate folders.
export function insideBackupRoot(choice: string, backupRoot: string): boolean {
  const root = folderKey(backupRoot);
  if (!root) return false;
  const c = folderKey(choice);
  return c === root || c.startsWith(`${root}\\`) || c.startsWith(`${root}/`);
}

type T = (key: string) => string;

// The move dialog's progress: bar width in percent and its line.
export function moveProgressView(p: RelocateProgress): { percent: number; line: string } {
  const total = num(p.totalBytes);
  return {
    percent: total > 0 ? Math.round((num(p.doneBytes) / total) * 100) : 0,
    line: `${num(p.done)} / ${num(p.total)} · ${formatSize(num(p.doneBytes))} / ${formatSize(total)}`,
  };
}

// The toast after a finished move: info when files stayed in the old folder.
export function moveDoneToast(r: RelocateResult, t: T): ['info' | 'success', string] {
  let message = t('settings.moveDone')
    .replace('{n}', String(num(r.copied) + num(r.alreadyThere)))
    .replace('{size}', formatSize(num(r.bytes)));
  const left = num(r.leftInOld);
  if (left > 0) message += ` ${t('settings.moveLeft').replace('{n}', String(left))}`;
  return [left > 0 ? 'info' : 'success', message];
}

export function reconcileToast(r: Partial<ReconcileResult> | null | undefined): string {
  const v = (k: keyof ReconcileResult) => num(r?.[k]);
  let text = fixed`Сверка: проверено ${v('scannedManifests')}, импортировано ${v('importedSnapshots')}, уже было ${v('alreadyKnown')}, создано игр ${v('createdGames')}, сейв-папок ${v('createdLocations')}, удалено мёртвых ${v('deadSnapshots')}`;
  if (v('orphanZips') !== 0) text += fixed`, orphan-zip без манифеста ${v('orphanZips')}`;
  if (v('refusedArchives') !== 0) text += fixed`, отклонено архивов ${v('refusedArchives')} (причины в журнале)`;
  return text;
}

// A device the TV search found.
export interface TVDevice {
  ip?: string;
  mac?: string;
  name?: string;
  manufacturer?: string;
  model?: string;
}

export interface TVStatus {
  online?: boolean;
  mac?: string;
  error?: string;
}

// After a save: the field takes the record's value only while it still holds
// what was saved (the user may have typed since).
export function textAfterSave(current: string, saved: string, stored: unknown): string {
  return current.trim() === saved.trim() ? (typeof stored === 'string' ? stored : '') : current;
}

// A search's outcome: the one device with a MAC is taken at once, otherwise
// the whole list is offered.
export function searchOutcome(found: TVDevice[] | null | undefined): { choose: TVDevice } | { list: TVDevice[] } {
  const list = Array.isArray(found) ? found : [];
  const withMac = list.filter((d) => Boolean(d.mac));
  return withMac.length === 1 ? { choose: withMac[0] } : { list };
}

// The MAC that answers on the TV's address when it differs from the field's.
export function otherMac(status: TVStatus | null, macText: string): string | null {
  if (!status?.online || !status.mac || !macText) return null;
  return status.mac !== macText.toUpperCase() ? status.mac : null;
}
