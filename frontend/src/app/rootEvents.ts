// What the page root does with library-wide events: the texts of the toasts
// it raises and the open drawer's record.

import { fixed } from '../i18n/language';
import type { GameView } from '../records';
import { count } from '../lib/plural';

const num = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

// "scan:done": `scanDoneLabel` is the dictionary text "toast.scanDone".
export function scanDoneToast(scanDoneLabel: string, p: any): string {
  return fixed`${scanDoneLabel} (${count(num(p?.gamesUpserted), 'game')} / ${count(num(p?.installationsTotal), 'install')}) — ищу сейвы…`;
}

export function reverseDoneToast(p: any): string {
  return (
    fixed`Готово · ${count(num(p?.entriesMatched), 'saveMatch')}, ${count(num(p?.newGamesCreated), 'newGame')}, ` +
    count(num(p?.newLocationsAdded), 'newSave')
  );
}

export function reconcileDoneToast(p: any): string {
  let text = fixed`Бэкапы синхронизированы: импорт ${num(p?.importedSnapshots)}`;
  const created = num(p?.createdGames) + num(p?.createdLocations);
  if (created > 0) text += fixed`, создано записей ${created}`;
  const dead = num(p?.deadSnapshots);
  if (dead !== 0) text += fixed`, удалено мёртвых ${dead}`;
  return text;
}

// The open drawer's record after a reload: the new record with the same id, or
// the old one when the game is gone from the list.
export function refreshOpenGame(open: GameView | null, games: readonly GameView[]): GameView | null {
  if (!open) return null;
  const id = open.game?.id;
  if (!id) return open;
  return games.find((g) => g.game?.id === id) ?? open;
}
