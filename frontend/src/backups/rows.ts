// The backups page's rows: every PC snapshot of every game and every Switch
// backup on this PC, newest first, and the counts of the origin filter.

import { fixed } from '../i18n/language';
import type { GameView } from '../records';
import type { SwitchBackup } from '../switch/model';

export type Origin = 'windows' | 'switch';

export interface BackupRow {
  key: string;
  origin: Origin;
  game: string;
  source: string;
  createdAt: number;
  files: number;
  size: number;
  archivePath: string;
}

export function snapshotRows(games: GameView[]): BackupRow[] {
  return games
    .flatMap((g) =>
      (g.snapshots ?? []).map((s): BackupRow => ({
        key: s.id,
        origin: 'windows',
        game: g.game.name,
        source: s.trigger,
        createdAt: s.createdAt,
        files: s.fileCount ?? 0,
        size: s.compressedBytes ?? 0,
        archivePath: s.archivePath,
      })),
    )
    .sort((a, b) => b.createdAt - a.createdAt);
}

export function backupRows(games: GameView[], switchBackups: SwitchBackup[]): BackupRow[] {
  const console = switchBackups.map((b): BackupRow => ({
    key: b.archivePath,
    origin: 'switch',
    game: b.title,
    source: fixed`профиль ${b.profile}`,
    createdAt: b.createdAt,
    files: b.fileCount ?? 0,
    size: b.sizeOnDisk ?? 0,
    archivePath: b.archivePath,
  }));
  return [...snapshotRows(games), ...console].sort((a, b) => b.createdAt - a.createdAt);
}
