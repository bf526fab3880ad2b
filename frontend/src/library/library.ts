// What the library grid and the game drawer show about a game, as pure
// functions: the source chips, the tile preferences, the grid's filter and
// sort, and the per-drive install sizes.

import { fixed } from '../i18n/language';
import { sourceKindLabel } from '../lib/labels';
import { createStore } from '../lib/store';
import { readObject, StorageKeys, writeObject, type SortKey } from '../lib/storage';
import type { GameView, Installation } from '../records';

export interface SourceStyle {
  label: string;
  bg: string;
  fg: string;
  border: string;
}

export const sourceStyles: Record<string, SourceStyle> = {
  steam: { label: 'Steam', bg: '#1b2838', fg: '#66c0f4', border: '#2a475e' },
  gog: { label: 'GOG', bg: '#2b1530', fg: '#e94d8b', border: '#5c2657' },
  epic: { label: 'Epic', bg: '#0d1119', fg: '#f4f4f5', border: '#2a2d39' },
  ea: { label: 'EA', bg: '#102a1e', fg: '#4ade80', border: '#16432c' },
  ubisoft: { label: 'Ubisoft', bg: '#0a1726', fg: '#7dd3fc', border: '#1e3a5f' },
  xbox: { label: 'Xbox', bg: '#0a1a0e', fg: '#a3e635', border: '#1b3a1b' },
  battlenet: { label: 'Battle.net', bg: '#0b1530', fg: '#93c5fd', border: '#1e3a5f' },
  riot: { label: 'Riot', bg: '#2b1212', fg: '#fda4af', border: '#5b1f1f' },
  minecraft: { label: 'Minecraft', bg: '#102a1e', fg: '#86efac', border: '#16432c' },
  microsoftStore: { label: 'MS Store', bg: '#0a1a26', fg: '#7dd3fc', border: '#1e3a5f' },
  standalone: { label: sourceKindLabel('standalone'), bg: '#1f1f28', fg: '#cbd5e1', border: '#2a2d39' },
  pirate: { label: sourceKindLabel('pirate'), bg: '#2b1212', fg: '#fca5a5', border: '#5b1f1f' },
  repack: { label: sourceKindLabel('repack'), bg: '#2b1212', fg: '#fca5a5', border: '#5b1f1f' },
};

export function sourceStyle(kind: string): SourceStyle {
  return Object.hasOwn(sourceStyles, kind)
    ? sourceStyles[kind]
    : { label: kind, bg: '#1f222c', fg: '#d1d5db', border: '#2a2d39' };
}

const clientNames: Record<string, string> = {
  steam: 'Steam',
  gog: 'GOG Galaxy',
  epic: 'Epic Games Launcher',
  ea: 'EA app',
  ubisoft: 'Ubisoft Connect',
  battlenet: 'Battle.net',
  riot: 'Riot Client',
};

export interface SourceChip {
  key: string;
  label: string;
  detached: boolean;
  tooltip?: string;
}

export function sourceChip(inst: Pick<Installation, 'source' | 'clientPresent' | 'build'>): SourceChip {
  if (inst.build) {
    const label = sourceStyle(inst.build).label;
    const client = clientNames[inst.build] ?? fixed('лаунчер');
    return {
      key: inst.build,
      label: fixed`${label}-сборка`,
      detached: true,
      tooltip: fixed`Файлы сборки ${label}, но ${client} эту установку не знает — запускается напрямую`,
    };
  }
  const label = sourceStyle(inst.source).label;
  if (inst.clientPresent === false) {
    const client = clientNames[inst.source] ?? fixed('Лаунчер');
    return {
      key: inst.source,
      label: fixed`${label}-сборка`,
      detached: true,
      tooltip: fixed`${client} не установлен — игра запускается напрямую`,
    };
  }
  return { key: inst.source, label, detached: false };
}

// The chips of a list of installations, each label once, in list order.
export function uniqueChips(installations: readonly Installation[] | null | undefined): SourceChip[] {
  const seen = new Set<string>();
  const out: SourceChip[] = [];
  for (const inst of installations ?? []) {
    const chip = sourceChip(inst);
    if (seen.has(chip.label)) continue;
    seen.add(chip.label);
    out.push(chip);
  }
  return out;
}

export interface TilePrefs {
  showSources: boolean;
  showSaveCount: boolean;
  showBackupCount: boolean;
  showLastPlayed: boolean;
  showPlaytime: boolean;
  showLastBackup: boolean;
  showInstallSize: boolean;
  showNewBadges: boolean;
  [key: string]: unknown;
}

export const defaultTilePrefs: TilePrefs = {
  showSources: true,
  showSaveCount: true,
  showBackupCount: true,
  showLastPlayed: true,
  showPlaytime: true,
  showLastBackup: true,
  showInstallSize: true,
  showNewBadges: true,
};

export const tilePrefLabels: [keyof TilePrefs & string, string][] = [
  ['showSources', fixed('Источники (Steam/GOG/EA/…)')],
  ['showSaveCount', fixed('Счётчик сейвов (✓ N)')],
  ['showBackupCount', fixed('Счётчик бэкапов (⛁ N)')],
  ['showLastPlayed', fixed('Последний запуск')],
  ['showPlaytime', fixed('Время в игре')],
  ['showLastBackup', fixed('Последний бэкап')],
  ['showInstallSize', fixed('Размер папки игры (диск, ГБ)')],
  ['showNewBadges', fixed('Бейджи NEW / «только сейв»')],
];

// "vt:tilePrefs": the stored object merged over the defaults; a change stores
// the whole object and re-renders every tile.
export function readTilePrefs(): TilePrefs {
  return readObject(StorageKeys.tilePrefs, defaultTilePrefs);
}

export const tilePrefsStore = createStore<TilePrefs>(readTilePrefs());

export function setTilePref(key: string, on: boolean): void {
  const next = { ...tilePrefsStore.get(), [key]: on };
  writeObject(StorageKeys.tilePrefs, next);
  tilePrefsStore.set(next);
}

const num = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

export function installSize(g: GameView): number {
  return (g.installations ?? []).reduce((sum, i) => sum + num(i.installDirSizeBytes), 0);
}

const collator = new Intl.Collator(undefined);

// The games the grid can show (not hidden) in the sort key's order. Missing
// numbers count as 0.
export function sortedGames(games: readonly GameView[], sortBy: SortKey | string): GameView[] {
  const shown = games.filter((g) => g.game && !g.game.hidden);
  // Each game's key is worked out once, not at every comparison.
  if (sortBy === 'recent' || sortBy === 'playtime' || sortBy === 'installSize') {
    const key =
      sortBy === 'recent'
        ? (g: GameView) => num(g.game.lastPlayedAt)
        : sortBy === 'playtime'
          ? (g: GameView) => num(g.game.totalPlaySeconds)
          : installSize;
    const keyed = shown.map((g) => ({ g, k: key(g) }));
    return keyed.sort((a, b) => b.k - a.k).map((e) => e.g);
  }
  const keyed = shown.map((g) => ({ g, k: String(g.game.name ?? '').toLowerCase() }));
  return keyed.sort((a, b) => collator.compare(a.k, b.k)).map((e) => e.g);
}

// Whether a game's name contains the search text, ignoring case; an empty
// search matches every game.
export function matchesSearch(g: GameView, search: string): boolean {
  const needle = search.trim().toLowerCase();
  return (
    !needle ||
    String(g.game.name ?? '')
      .toLowerCase()
      .includes(needle)
  );
}

// The grid's games: not hidden, the name containing the search text, in the
// sort key's order.
export function gridGames(games: readonly GameView[], search: string, sortBy: SortKey | string): GameView[] {
  return sortedGames(games, sortBy).filter((g) => matchesSearch(g, search));
}

// Install sizes per drive letter ("C:"), largest first; roots that do not
// start with a drive (network paths) count for none.
export function driveSizes(g: GameView): { drive: string; bytes: number }[] {
  const totals = new Map<string, number>();
  for (const inst of g.installations ?? []) {
    const size = num(inst.installDirSizeBytes);
    if (size <= 0) continue;
    const segment = String(inst.rootPath ?? '').split(/[\\/]/)[0];
    if (segment.length < 2 || segment[1] !== ':') continue;
    const drive = segment.toUpperCase();
    totals.set(drive, (totals.get(drive) ?? 0) + size);
  }
  return [...totals].map(([drive, bytes]) => ({ drive, bytes })).sort((a, b) => b.bytes - a.bytes);
}

// The tile's badge under the name: "удалена", "только сейв", "NEW" or none.
export function tileBadges(g: GameView, showNew: boolean): ('removed' | 'saveOnly' | 'new')[] {
  const installs = g.installations?.length ?? 0;
  const saves = g.saveLocations?.length ?? 0;
  const out: ('removed' | 'saveOnly' | 'new')[] = [];
  if (!g.installed && installs > 0) out.push('removed');
  else if (showNew && !g.installed && installs === 0 && saves > 0) out.push('saveOnly');
  if (showNew && g.installed && saves === 0) out.push('new');
  return out;
}
