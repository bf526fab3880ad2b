// The store library's records and what it computes: the personal ratings kept
// in browser storage, the card order, the card image and the chips of a card.

import { fixed } from '../i18n/language';
import { coverUrl, formatDateTime } from '../lib/format';
import { readText, StorageKeys, writeText } from '../lib/storage';

export interface Ownership {
  store: string;
  accountId?: string;
  accountName?: string;
  installed?: boolean;
}

export interface LibraryCard {
  game: { id: string; name: string; coverPath?: string; steamAppId?: number };
  ownership?: Ownership[] | null;
  installations?: { id: string; source: string }[] | null;
  anyInstalled?: boolean;
  imageUrl?: string;
}

export interface StoreAccount {
  id: string;
  store: string;
  externalId?: string;
  displayName?: string;
  lastSyncAt?: number;
  lastSyncError?: string;
  enabled?: boolean;
}

export interface ClientStatus {
  store: string;
  installed?: boolean;
  downloadUrl?: string;
}

export const linkableStores: [string, string][] = [
  ['steam', 'Steam'],
  ['gog', 'GOG'],
  ['epic', 'Epic'],
  ['ea', 'EA'],
];

export type Ratings = Record<string, number>;

export function readRatings(): Ratings {
  const text = readText(StorageKeys.libraryRatings);
  if (!text) return {};
  try {
    const value = JSON.parse(text);
    return value && typeof value === 'object' && !Array.isArray(value) ? value : {};
  } catch {
    return {};
  }
}

// Stores `rating` for the game (0 or less removes its entry) and returns a copy.
export function setRating(gameId: string, rating: number): Ratings {
  const all = readRatings();
  if (rating <= 0) delete all[gameId];
  else all[gameId] = rating;
  writeText(StorageKeys.libraryRatings, JSON.stringify(all));
  return { ...all };
}

// Rating descending (unrated as 0), installed first, then the name.
export function sortCards(cards: LibraryCard[], ratings: Ratings): LibraryCard[] {
  return [...cards].sort(
    (a, b) =>
      (ratings[b.game.id] ?? 0) - (ratings[a.game.id] ?? 0) ||
      Number(Boolean(b.anyInstalled)) - Number(Boolean(a.anyInstalled)) ||
      a.game.name.localeCompare(b.game.name),
  );
}

// The rating after a click on star `n`: n, or 0 when n is the current rating.
export const starClick = (current: number, n: number) => (current === n ? 0 : n);

export function cardImage(card: LibraryCard): string | undefined {
  if (card.game.coverPath) return coverUrl(card.game.coverPath);
  if (card.game.steamAppId) {
    return `https://steamcdn-a.akamaihd.net/steam/apps/${card.game.steamAppId}/library_600x900.jpg`;
  }
  return card.imageUrl || undefined;
}

export function ownershipChip(o: Ownership): { text: string; title: string; installed: boolean } {
  const name = o.accountName || '?';
  return o.installed
    ? { text: `${name} ✓`, title: fixed('установлена на этот аккаунт'), installed: true }
    : { text: name, title: fixed('куплена, не установлена'), installed: false };
}

export function storeButtonTitle(label: string, clientInstalled: boolean, hasAccount: boolean): string {
  return (
    fixed`Подключить / открыть ${label}` +
    (clientInstalled ? fixed(' · клиент установлен') : '') +
    (hasAccount ? fixed(' · есть аккаунт') : '')
  );
}

export function accountLine(a: StoreAccount): string {
  if (a.lastSyncError) return `⚠ ${a.lastSyncError}`;
  if (a.lastSyncAt) return fixed`обновлено ${formatDateTime(a.lastSyncAt)}`;
  return fixed('ещё не синхронизирован');
}
