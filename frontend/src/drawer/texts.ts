// The game drawer's computed texts.

import { fixed } from '../i18n/language';
import { formatDuration, formatSize } from '../lib/format';
import type {
  BackupOutcome,
  LocationFailure,
  PlaySession,
  RestoreProgress,
  RestoreResult,
  SaveLocation,
} from '../records';
import { count } from '../lib/plural';

const phaseLabels: Record<string, string> = {
  backup: fixed('1/3 · Сохраняю текущий сейв…'),
  extract: fixed('2/3 · Записываю файлы из бэкапа…'),
  verify: fixed('3/3 · Сверяю записанное с архивом…'),
};

export function restorePhaseLabel(phase: string): string {
  return phaseLabels[phase] ?? fixed('Готовлюсь…');
}

// The count on the right of the progress bar; empty while the total is unknown.
export function restoreCountText(p: RestoreProgress): string {
  if (!(p.total > 0)) return '';
  if (p.phase === 'extract') return `${formatSize(p.done)} / ${formatSize(p.total)}`;
  return fixed`${p.done} / ${count(p.total, 'file')}`;
}

// The bar's filled share in percent, or null while the total is unknown.
export function restoreFill(p: RestoreProgress): number | null {
  if (!(p.total > 0)) return null;
  return Math.min(100, (Math.max(0, p.done) / p.total) * 100);
}

export function restoreResultLines(r: RestoreResult): [string, string] {
  const head = fixed`✓ Восстановлено ${count(r.files, 'file')}, ${formatSize(r.bytes)} — проверено: ${r.verified} из ${r.files} совпадают с архивом`;
  const before = r.preRestoreSnapshotId
    ? fixed('Что было до восстановления — сохранено отдельным снэпшотом (preRestore, сверху списка).')
    : r.preRestoreUnchanged
      ? fixed('Текущий сейв совпадал с последним бэкапом (или был пуст) — отдельная копия не понадобилась.')
      : fixed('Папки сейва не было — сохранять было нечего.');
  return [head, before];
}

// The toast after a backup of one game: [level, text]. A snapshot that
// could not take every file says so in its note, and the toast warns; a
// location that could not be saved is an error, named with its cause, and
// never "nothing changed".
export function backupToast(outcome: BackupOutcome | null): ['success' | 'info' | 'warning' | 'error', string] {
  const made = Array.isArray(outcome?.snapshots) ? outcome.snapshots : [];
  const failed = failureTexts(outcome?.failures);
  const created = made.length;
  const done =
    created > 0
      ? fixed`Бэкап готов: ${count(created, [fixed('новый снимок'), fixed('новых снимка'), fixed('новых снимков')])}`
      : '';
  if (failed.length > 0) return ['error', [done, ...failed].filter((t) => t !== '').join('. ')];
  if (created > 0) {
    const notes = made.map((s) => (typeof s.note === 'string' ? s.note : '')).filter((n) => n !== '');
    if (notes.length > 0) return ['warning', `${done}. ${notes.join('; ')}`];
    return ['success', done];
  }
  return ['info', fixed('Сейв не изменился с прошлого бэкапа — новый снимок не нужен')];
}

// The program's texts of the locations that failed, in its order.
export function failureTexts(failures: readonly LocationFailure[] | null | undefined): string[] {
  if (!Array.isArray(failures)) return [];
  return failures.map((f) => (typeof f?.error === 'string' ? f.error : '')).filter((t) => t !== '');
}

// An option of the migration selectors: the hint (or kind), ": …" and the
// last 40 characters of the path.
export function locationOptionLabel(loc: SaveLocation): string {
  return `${loc.sourceHint || loc.kind}: …${loc.path.slice(-40)}`;
}

// The right-hand duration of a play session: running ones count up to now.
export function sessionDuration(s: PlaySession, nowSeconds = Date.now() / 1000): string {
  if (!s.endedAt) return fixed`${formatDuration(nowSeconds - s.startedAt)} (идёт)`;
  return formatDuration(s.durationSeconds);
}

// The migration pair: the chosen ids or the first and second location; null
// with a reason when they are missing or the same.
export function migrationPair(
  locations: readonly SaveLocation[],
  from: string,
  to: string,
): { from: SaveLocation; to: SaveLocation } | null {
  const src = locations.find((l) => l.id === (from || locations[0]?.id));
  const dst = locations.find((l) => l.id === (to || locations[1]?.id));
  if (!src || !dst || src.id === dst.id) return null;
  return { from: src, to: dst };
}
