// What the program's own words for kinds and causes read as on the screens:
// a snapshot's trigger, a save folder's kind and where it was found, a play
// session's source. A word this table does not know is shown as it came.

import { fixed } from '../i18n/language';

const triggers: Record<string, string> = {
  manual: fixed('вручную'),
  auto: fixed('авто'),
  preRestore: fixed('перед восстановлением'),
  preMigrate: fixed('перед переносом'),
  preRemove: fixed('перед удалением'),
};

const saveKinds: Record<string, string> = {
  savedGames: fixed('Сохранённые игры'),
  myGames: fixed('Мои игры'),
  appDataLocal: fixed('AppData (локальные)'),
  appDataLow: fixed('AppData (LocalLow)'),
  appDataRoaming: fixed('AppData (перемещаемые)'),
  documents: fixed('Документы'),
  custom: fixed('своя папка'),
  goldberg: fixed('эмулятор Steam'),
};

const hints: Record<string, string> = {
  ludusavi: fixed('по манифесту'),
  pirate: fixed('без лаунчера'),
};

// The kinds of installation that no store stands behind, as their badges read.
const sourceKinds: Record<string, string> = {
  standalone: fixed('Без магазина'),
  pirate: fixed('Пиратская'),
  repack: fixed('Репак'),
};

const sessionSources: Record<string, string> = {
  auto: fixed('замечена'),
};

const label = (table: Record<string, string>, word: string | null | undefined) => (word ? (table[word] ?? word) : '');

export const triggerLabel = (word: string | null | undefined) => label(triggers, word);
export const saveKindLabel = (word: string | null | undefined) => label(saveKinds, word);
export const sourceHintLabel = (word: string | null | undefined) => label(hints, word);
export const sourceKindLabel = (word: string | null | undefined) => label(sourceKinds, word);
export const sessionSourceLabel = (word: string | null | undefined) => label(sessionSources, word);
