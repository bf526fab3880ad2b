// The Switch screens' records and what they compute: the title key that pairs
// a console title with a PC game, the save-folder choice lists, the backup
// counts per save and the outcome of a backup of the selection.

import { fixed } from '../i18n/language';
import type { GameView } from '../records';

export interface SwitchEntry {
  name: string;
  objectId?: number;
  // "profile" for a user profile's save; other kinds are shared save data.
  kind: string;
  fileCount?: number;
  sizeBytes?: number;
}

export interface SwitchTitle {
  name: string;
  objectId?: number;
  installed?: boolean;
  entries?: SwitchEntry[] | null;
}

export interface SwitchLibrary {
  device?: unknown;
  titles?: SwitchTitle[] | null;
  scannedAt?: number;
}

export interface SwitchBackup {
  title: string;
  profile: string;
  serial?: string;
  platform?: string;
  createdAt: number;
  fileCount?: number;
  totalBytes?: number;
  archivePath: string;
  sizeOnDisk?: number;
  trigger?: string;
}

export interface SwitchSelection {
  title: string;
  profile: string;
}

export interface SwitchBackupResult {
  title?: string;
  profile?: string;
  archivePath?: string;
  fileCount?: number;
  totalBytes?: number;
  skipped?: boolean;
  error?: string;
}

export interface SwitchUploadPlan {
  title?: string;
  profile?: string;
  writes?: { rel: string; size?: number; replaces?: boolean }[] | null;
  newFiles?: number;
  replaced?: number;
  totalBytes?: number;
  untouched?: string[] | null;
}

const editionWords = [
  'gameoftheyearedition',
  'completeedition',
  'definitiveedition',
  'specialedition',
  'eternalcollection',
  'platinumedition',
  'remastered',
  'collection',
  'deluxe',
  'goty',
  'edition',
  'remake',
  'redux',
];

// The key under which a console title and a PC game name match: lower case,
// without trademark signs, punctuation, spaces and edition words.
export function normalizeTitle(name: string): string {
  let key = name
    .toLowerCase()
    .replace(/[®™©]/g, '')
    .replace(/[^\p{L}\p{N}]+/gu, '');
  for (const word of editionWords) key = key.split(word).join('');
  return key;
}

export const titlesMatch = (a: string, b: string) => {
  const k = normalizeTitle(a);
  return k !== '' && k === normalizeTitle(b);
};

export interface FolderChoice {
  id: string;
  label: string;
}

function choices(games: GameView[]): FolderChoice[] {
  return games
    .flatMap((g) => (g.saveLocations ?? []).map((l) => ({ id: l.id, label: `${g.game.name} — ${l.path}` })))
    .sort((a, b) => a.label.localeCompare(b.label));
}

export const allFolders = (games: GameView[]) => choices(games);

export const sameGameFolders = (games: GameView[], title: string) =>
  choices(games.filter((g) => titlesMatch(title, g.game.name)));

export const hasPcGame = (games: GameView[], title: string) =>
  games.some((g) => (g.saveLocations?.length ?? 0) > 0 && titlesMatch(title, g.game.name));

export const pairKey = (title: string, profile: string) => JSON.stringify([title, profile]);

export function backupCounts(backups: SwitchBackup[]): Map<string, number> {
  const counts = new Map<string, number>();
  for (const b of backups) {
    const k = pairKey(b.title, b.profile);
    counts.set(k, (counts.get(k) ?? 0) + 1);
  }
  return counts;
}

// The toast after backing up the selection.
export function backupOutcome(results: SwitchBackupResult[] | null): ['success' | 'error', string] {
  const list = results ?? [];
  const errors = list.filter((r) => r.error).length;
  const unchanged = list.filter((r) => r.skipped && !r.error).length;
  const created = list.length - errors - unchanged;
  let text = fixed`Бэкап: создано ${created}, без изменений ${unchanged}`;
  if (errors) text += fixed`, ошибок ${errors}`;
  return [errors ? 'error' : 'success', text];
}

// The pairs a selection button adds: every "profile" entry with files, or,
// for a profile name, every entry of that name with files, of the shown titles.
export function selectionPairs(titles: SwitchTitle[], profileName: string | null): string[] {
  return titles.flatMap((t) =>
    (t.entries ?? [])
      .filter((e) => (e.fileCount ?? 0) > 0 && (profileName === null ? e.kind === 'profile' : e.name === profileName))
      .map((e) => pairKey(t.name, e.name)),
  );
}

export function profileNames(library: SwitchLibrary | null): string[] {
  const names = new Set<string>();
  for (const t of library?.titles ?? []) for (const e of t.entries ?? []) if (e.kind === 'profile') names.add(e.name);
  return [...names].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
}

export function shownTitles(library: SwitchLibrary | null, onlyWithSaves: boolean, search: string): SwitchTitle[] {
  const text = search.trim().toLowerCase();
  return (library?.titles ?? []).filter(
    (t) =>
      (!onlyWithSaves || (t.entries ?? []).some((e) => (e.fileCount ?? 0) > 0)) &&
      (!text || t.name.toLowerCase().includes(text)),
  );
}
