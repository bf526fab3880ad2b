// What the storage screens compute from the storage overview: the launcher
// group titles, the filter preferences, the filter, sort and grouping of the
// installed games, the space a removal would free on a drive card, and the
// removal dialogs' texts and decisions. Pure functions; the screens render them.

import { fixed } from '../i18n/language';
import { formatSize } from '../lib/format';
import { readObject, StorageKeys, writeObject } from '../lib/storage';
import { sourceKindLabel } from '../lib/labels';
import { count } from '../lib/plural';

export interface StorageDrive {
  letter: string;
  label?: string;
  removable?: boolean;
  system?: boolean;
  totalBytes?: number;
  freeBytes?: number;
  gamesBytes?: number;
  gamesCount?: number;
}

export interface SaveFolderInfo {
  path: string;
  sizeBytes?: number;
  mtime?: number;
  insideInstall?: boolean;
}

export interface StorageItem {
  installationId: string;
  gameId: string;
  gameName: string;
  coverPath?: string;
  iconPath?: string;
  source: string;
  clientPresent?: boolean;
  build?: string;
  group?: string;
  rootPath?: string;
  drive?: string;
  sizeBytes?: number;
  sizeKnown?: boolean;
  lastPlayedAt?: number;
  totalPlaySeconds?: number;
  saveCount?: number;
  saveBytes?: number;
  savesInsideInstall?: boolean;
  snapshotCount?: number;
  lastBackupAt?: number;
  methods?: string[] | null;
  uninstallerName?: string;
  blocked?: string;
  sharedFolder?: boolean;
  running?: boolean;
  saves?: SaveFolderInfo[] | null;
  otherInstalls?: string[] | null;
}

export interface StorageOverview {
  drives?: StorageDrive[] | null;
  items?: StorageItem[] | null;
  archiveRoot?: string;
}

export type RemovalMethod = 'archive' | 'delete' | 'launcher' | 'uninstaller';

export interface RemoveRequest {
  installationId: string;
  method: string;
  backupSaves: boolean;
  // Set only after the user confirmed an uninstaller that asks no questions.
  confirmQuiet?: boolean;
}

export interface RemoveResult {
  method?: string;
  pending?: boolean;
  freedBytes?: number;
  archiveBytes?: number;
  snapshotsTaken?: number;
  message?: string;
}

// "cleanup:progress".
export interface CleanupProgress {
  installationId: string;
  phase: string;
  done?: number;
  total?: number;
  unit?: string;
}

const launcherTitles: Record<string, string> = {
  steam: 'Steam',
  gog: 'GOG',
  epic: 'Epic Games',
  ea: 'EA app',
  ubisoft: 'Ubisoft Connect',
  xbox: 'Xbox',
  battlenet: 'Battle.net',
  riot: 'Riot',
  minecraft: 'Minecraft',
  microsoftStore: 'Microsoft Store',
  standalone: sourceKindLabel('standalone'),
};

export function launcherTitle(key: string | undefined): string {
  const k = key ?? '';
  return launcherTitles[k] ?? k;
}

export const isRemovable = (item: StorageItem): boolean => !item.running && (item.methods?.length ?? 0) > 0;

// ---- Preferences --------------------------------------------------------------

export interface StoragePrefs {
  lastPlayed: string;
  playtime: string;
  size: string;
  group: string;
  sort: string;
  [key: string]: string;
}

export type FilterKey = 'lastPlayed' | 'playtime' | 'size' | 'group' | 'sort';

export const storageFilters: { key: FilterKey; options: [string, string][] }[] = [
  {
    key: 'lastPlayed',
    options: [
      ['any', fixed('Запуск: любой')],
      ['never', fixed('Ни разу не запускалась')],
      ['30', fixed('Не запускалась 1+ мес')],
      ['90', fixed('Не запускалась 3+ мес')],
      ['180', fixed('Не запускалась 6+ мес')],
      ['365', fixed('Не запускалась 1+ год')],
    ],
  },
  {
    key: 'playtime',
    options: [
      ['any', fixed('Наиграно: сколько угодно')],
      ['none', fixed('Не играл совсем')],
      ['lt1', fixed('Меньше 1 ч')],
      ['1to10', fixed('1–10 ч')],
      ['gt10', fixed('Больше 10 ч')],
    ],
  },
  {
    key: 'size',
    options: [
      ['any', fixed('Размер: любой')],
      ['1', fixed('От 1 ГБ')],
      ['10', fixed('От 10 ГБ')],
      ['50', fixed('От 50 ГБ')],
      ['100', fixed('От 100 ГБ')],
    ],
  },
  {
    key: 'group',
    options: [
      ['driveLauncher', fixed('Группы: диск → лаунчер')],
      ['drive', fixed('Группы: по диску')],
      ['launcher', fixed('Группы: по лаунчеру')],
      ['none', fixed('Без групп')],
    ],
  },
  {
    key: 'sort',
    options: [
      ['size', fixed('Сначала большие')],
      ['stale', fixed('Сначала давно не запускавшиеся')],
      ['playtime', fixed('Сначала меньше наигранные')],
      ['name', fixed('По имени')],
    ],
  },
];

export const defaultStoragePrefs: StoragePrefs = {
  lastPlayed: 'any',
  playtime: 'any',
  size: 'any',
  group: 'driveLauncher',
  sort: 'size',
};

export function readStoragePrefs(): StoragePrefs {
  return readObject(StorageKeys.storagePrefs, defaultStoragePrefs);
}

// Merges one changed key into the current preferences and stores the whole object.
export function writeStoragePref(current: StoragePrefs, key: string, value: string): StoragePrefs {
  const next = { ...current, [key]: value };
  writeObject(StorageKeys.storagePrefs, next);
  return next;
}

// ---- Filter, sort, groups -----------------------------------------------------------

const day = 86400;
const gib = 1024 ** 3;

export function passesFilters(item: StorageItem, prefs: StoragePrefs, nowSeconds: number): boolean {
  const played = item.lastPlayedAt ?? 0;
  if (prefs.lastPlayed === 'never') {
    if (played > 0) return false;
  } else if (prefs.lastPlayed !== 'any') {
    const n = Number(prefs.lastPlayed);
    if (n > 0 && played > 0 && played > nowSeconds - n * day) return false;
  }
  const h = (item.totalPlaySeconds ?? 0) / 3600;
  if (prefs.playtime === 'none' && h > 0) return false;
  if (prefs.playtime === 'lt1' && h >= 1) return false;
  if (prefs.playtime === '1to10' && (h < 1 || h > 10)) return false;
  if (prefs.playtime === 'gt10' && h <= 10) return false;
  const minGb = Number(prefs.size);
  if (prefs.size !== 'any' && minGb > 0 && (item.sizeBytes ?? 0) < minGb * gib) return false;
  return true;
}

const byName = (a: StorageItem, b: StorageItem) => a.gameName.localeCompare(b.gameName);
const size = (i: StorageItem) => i.sizeBytes ?? 0;

export function sortItems(items: StorageItem[], sort: string): StorageItem[] {
  const list = [...items];
  const cmp: Record<string, (a: StorageItem, b: StorageItem) => number> = {
    size: (a, b) => size(b) - size(a) || byName(a, b),
    stale: (a, b) => (a.lastPlayedAt ?? 0) - (b.lastPlayedAt ?? 0) || size(b) - size(a),
    playtime: (a, b) => (a.totalPlaySeconds ?? 0) - (b.totalPlaySeconds ?? 0) || size(b) - size(a),
  };
  return list.sort(cmp[sort] ?? byName);
}

export interface ItemGroup {
  key: string;
  title: string;
  drive?: StorageDrive;
  items: StorageItem[];
  subgroups?: ItemGroup[];
}

const groupSize = (g: ItemGroup) => g.items.reduce((sum, i) => sum + size(i), 0);

function byLauncher(items: StorageItem[], sort: string, prefix: string): ItemGroup[] {
  const keys = new Map<string, StorageItem[]>();
  for (const item of items) {
    const k = item.group ?? '';
    keys.set(k, [...(keys.get(k) ?? []), item]);
  }
  return [...keys]
    .map(([k, list]) => ({ key: `${prefix}${k}`, title: launcherTitle(k), items: sortItems(list, sort) }))
    .sort((a, b) => groupSize(b) - groupSize(a));
}

export function groupItems(items: StorageItem[], prefs: StoragePrefs, drives: StorageDrive[]): ItemGroup[] {
  if (prefs.group === 'none') return [{ key: 'all', title: '', items: sortItems(items, prefs.sort) }];
  if (prefs.group === 'launcher') return byLauncher(items, prefs.sort, 'l:');
  const letters = new Map<string, StorageItem[]>();
  for (const item of items) {
    const k = item.drive || '?';
    letters.set(k, [...(letters.get(k) ?? []), item]);
  }
  const groups = [...letters].map(([letter, list]): ItemGroup => {
    const drive = drives.find((d) => d.letter === letter);
    const title = drive?.label ? `${letter} · ${drive.label}` : letter;
    const sorted = sortItems(list, prefs.sort);
    const group: ItemGroup = { key: `d:${letter}`, title, drive, items: sorted };
    if (prefs.group === 'driveLauncher') group.subgroups = byLauncher(list, prefs.sort, `d:${letter}:`);
    return group;
  });
  return groups.sort(
    (a, b) => Number(Boolean(b.drive?.system)) - Number(Boolean(a.drive?.system)) || a.key.localeCompare(b.key),
  );
}

// ---- Drive cards --------------------------------------------------------------

// The space removing `item` would free on `letter`; 0 when it lies elsewhere,
// shares its folder or has no known size.
export function previewBytes(item: StorageItem | null, letter: string): number {
  if (!item || item.drive !== letter || item.sharedFolder || !item.sizeKnown) return 0;
  return size(item);
}

export interface DriveBar {
  total: number;
  free: number;
  used: number;
  games: number;
  other: number;
  preview: number;
  freeShare: number;
  low: boolean;
}

export function driveBar(drive: StorageDrive, preview: number): DriveBar {
  const total = drive.totalBytes ?? 0;
  const free = drive.freeBytes ?? 0;
  const used = Math.max(0, total - free);
  const games = Math.min(drive.gamesBytes ?? 0, used);
  const freeShare = total > 0 ? free / total : 0;
  return {
    total,
    free,
    used,
    games,
    other: used - games,
    preview: Math.min(preview, games),
    freeShare,
    low: freeShare < (drive.system ? 0.1 : 0.05),
  };
}

// ---- Removal dialogs -----------------------------------------------------------

export const isHandOff = (method: string | null | undefined) => method === 'launcher' || method === 'uninstaller';

export function methodText(method: string, item: StorageItem, archiveRoot: string): { title: string; hint: string } {
  switch (method) {
    case 'launcher':
      if (item.source === 'steam') {
        return {
          title: fixed('Удалить через Steam'),
          hint: fixed('Steam покажет своё окно подтверждения и сам удалит файлы.'),
        };
      }
      return {
        title: fixed`Удалить через ${launcherTitle(item.source)}`,
        hint: fixed(
          'Откроем лаунчер (или «Приложения» через Wine) — удалите игру там. Так лаунчер не будет считать её установленной.',
        ),
      };
    case 'uninstaller':
      return {
        title: fixed('Запустить деинсталлятор игры'),
        hint: item.uninstallerName
          ? fixed`«${item.uninstallerName}» из списка программ префикса Wine.`
          : fixed('Деинсталлятор из списка программ префикса Wine.'),
      };
    case 'archive':
      return {
        title: fixed('Заархивировать и удалить'),
        hint: fixed`Сожмём папку в ${archiveRoot}, проверим архив и только потом удалим игру. Вернуть можно распаковкой.`,
      };
    case 'delete':
      return {
        title: fixed('Удалить папку навсегда'),
        hint: fixed('Без корзины — место освободится сразу. Вернуть можно только переустановкой.'),
      };
    default:
      return { title: method, hint: '' };
  }
}

export function defaultMethod(methods: string[] | null | undefined): string | null {
  if (!methods?.length) return null;
  return methods.includes('archive') ? 'archive' : methods[0];
}

export function confirmLabel(method: string | null, consoleFace = false): string {
  if (method === 'archive') return fixed('Архивировать');
  if (isHandOff(method)) return fixed('Продолжить');
  return consoleFace ? fixed('Удалить навсегда') : fixed('Удалить');
}

const phaseLabels: Record<string, string> = {
  backup: fixed('Бэкап сейвов…'),
  archive: fixed('Архивирую…'),
  verify: fixed('Проверяю архив…'),
  delete: fixed('Удаляю файлы…'),
};

export function phaseLabel(progress: CleanupProgress | null, method: string | null): string {
  if (!progress) return isHandOff(method) ? fixed('Запускаю…') : fixed('Готовлюсь…');
  return phaseLabels[progress.phase] ?? progress.phase;
}

export function countText(p: CleanupProgress | null): string {
  const total = p?.total ?? 0;
  if (!p || total <= 0) return '';
  if (p.unit === 'bytes') return `${formatSize(p.done)} / ${formatSize(total)}`;
  return fixed`${p.done ?? 0} / ${count(total, 'file')}`;
}

// The bar's filled share in per cent, or null for a pulsing bar.
export function progressPercent(p: CleanupProgress | null): number | null {
  const total = p?.total ?? 0;
  if (!p || total <= 0) return null;
  return Math.min(100, ((p.done ?? 0) / total) * 100);
}

export const canStop = (p: CleanupProgress | null) =>
  p === null || p.phase === 'archive' || p.phase === 'verify' || p.phase === 'backup';

// The toast after a finished removal job.
export function removalToast(
  result: RemoveResult | null,
  item: StorageItem,
  backupAsked: boolean,
): ['info' | 'success', string] {
  const r = result ?? {};
  let note = '';
  if ((r.snapshotsTaken ?? 0) > 0) note = fixed` Бэкап сейвов: ${count(r.snapshotsTaken, 'snapshot')}.`;
  else if (backupAsked) note = fixed(' Сейвы не менялись с прошлого бэкапа.');
  const drive = item.drive ?? '';
  if (r.pending) return ['info', (r.message || fixed('Удаление передано лаунчеру.')) + note];
  if (r.method === 'archive') {
    return [
      'success',
      fixed`«${item.gameName}» в архиве (${formatSize(r.archiveBytes)}), освобождено ${formatSize(r.freedBytes)} на ${drive}.` +
        note,
    ];
  }
  return ['success', fixed`«${item.gameName}» удалена, освобождено ${formatSize(r.freedBytes)} на ${drive}.` + note];
}

// The refusal that asks for a second confirmation before an uninstaller that
// removes the game without asking anything itself.
export const quietUninstallRefusal = fixed('деинсталлятор удалит игру без вопросов — подтвердите удаление ещё раз');

// The notes under the method list; `short` gives the console's wording.
export function removalNotes(item: StorageItem, method: string | null, archiveRoot: string, short = false): string[] {
  const notes: string[] = [];
  if (method === 'archive' && archiveRoot.slice(0, 2).toUpperCase() === item.drive) {
    notes.push(
      short
        ? fixed('Архив на том же диске — освободится только разница.')
        : fixed`Папка архива на том же диске ${item.drive} — освободится только разница между игрой и архивом.`,
    );
  }
  if (item.group === 'standalone' && !archiveRoot) {
    notes.push(
      short
        ? fixed('Укажите «Папку архива» в Настройках, чтобы архивировать вместо удаления.')
        : fixed(
            'Совет: укажите «Папку архива» в Настройках — тогда standalone-игры можно будет архивировать вместо удаления.',
          ),
    );
  }
  if (!short && item.blocked) notes.push(fixed`Удалить папку напрямую нельзя: ${item.blocked}.`);
  return notes;
}

// Whether the forecast shows the free space after the removal.
export function showsFreeForecast(item: StorageItem, method: string | null, drive: StorageDrive | undefined): boolean {
  return Boolean(drive) && !isHandOff(method) && Boolean(item.sizeKnown) && !item.sharedFolder;
}
