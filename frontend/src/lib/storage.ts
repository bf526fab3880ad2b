// Preferences kept in this browser profile's local storage (not in the
// program's settings file). A storage that is missing, refuses access or holds
// an unparsable value reads as the key's default; a failed write is ignored.

export const StorageKeys = {
  sidebarCollapsed: 'vt:sidebarCollapsed',
  sortBy: 'vt:sortBy',
  tilePrefs: 'vt:tilePrefs',
  soundOn: 'vt:soundOn',
  soundPack: 'vt:soundPack',
  sunshineDismissed: 'vt:sunshineDismissed',
  libraryRatings: 'vt:libraryRatings',
  storagePrefs: 'vt:storagePrefs',
  soleMonitorId: 'vt:soleMonitorId',
} as const;

// The raw text under a key, or null when absent or unreadable.
export function readText(key: string): string | null {
  try {
    return globalThis.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeText(key: string, value: string): void {
  try {
    globalThis.localStorage.setItem(key, value);
  } catch {
    // A full or refused storage only means the preference is not kept.
  }
}

// Forgets a key; a storage that refuses only keeps the old value.
export function removeText(key: string): void {
  try {
    globalThis.localStorage.removeItem(key);
  } catch {
    // nothing else to do
  }
}

// A JSON object merged over the defaults: stored extra keys stay, missing ones
// take the default. Anything but a stored object reads as the defaults.
export function readObject<T extends object>(key: string, defaults: T): T {
  const text = readText(key);
  if (text == null) return { ...defaults };
  try {
    const value = JSON.parse(text);
    if (value && typeof value === 'object' && !Array.isArray(value)) return { ...defaults, ...value };
  } catch {
    // fall through to the defaults
  }
  return { ...defaults };
}

export function writeObject(key: string, value: object): void {
  writeText(key, JSON.stringify(value));
}

export type SortKey = 'name' | 'recent' | 'playtime' | 'installSize';
const sortKeys: readonly string[] = ['name', 'recent', 'playtime', 'installSize'];

// The dashboard's sort key; the older "saveSize" reads as "installSize".
export function readSortBy(): SortKey {
  const text = readText(StorageKeys.sortBy);
  if (text === 'saveSize') return 'installSize';
  return text != null && sortKeys.includes(text) ? (text as SortKey) : 'name';
}

export function writeSortBy(key: SortKey): void {
  writeText(StorageKeys.sortBy, key);
}

export function readSidebarCollapsed(): boolean {
  return readText(StorageKeys.sidebarCollapsed) === '1';
}

export function writeSidebarCollapsed(collapsed: boolean): void {
  writeText(StorageKeys.sidebarCollapsed, collapsed ? '1' : '0');
}
