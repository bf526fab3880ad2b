// Counts in Russian: the one place that picks the word form for a number, and
// the table of every counted word the screens show.
//
//   count(21, 'file')   // "21 файл"
//   count(5, 'newGame') // "5 новых игр"
//   plural(2, 'file')   // "файла" (the word alone, for "файла: 2"-like texts)

import { fixed } from '../i18n/language';

// The three Russian forms: for 1 (21, 101 …), for 2–4 (22, 34 …) and for the
// rest (0, 5–20, 25 …).
export type Forms = readonly [one: string, few: string, many: string];

export const countWords = {
  file: [fixed('файл'), fixed('файла'), fixed('файлов')],
  snapshot: [fixed('снэпшот'), fixed('снэпшота'), fixed('снэпшотов')],
  newSnapshot: [fixed('новый снэпшот'), fixed('новых снэпшота'), fixed('новых снэпшотов')],
  folder: [fixed('папка'), fixed('папки'), fixed('папок')],
  session: [fixed('сессия'), fixed('сессии'), fixed('сессий')],
  game: [fixed('игра'), fixed('игры'), fixed('игр')],
  // After "у": "у 1 игры", "у 5 игр".
  ofGame: [fixed('игры'), fixed('игр'), fixed('игр')],
  newGame: [fixed('новая игра'), fixed('новые игры'), fixed('новых игр')],
  install: [fixed('установка'), fixed('установки'), fixed('установок')],
  newSave: [fixed('новый сейв'), fixed('новых сейва'), fixed('новых сейвов')],
  saveMatch: [fixed('сейв-совпадение'), fixed('сейв-совпадения'), fixed('сейв-совпадений')],
  checked: [fixed('проверена'), fixed('проверено'), fixed('проверено')],
  matched: [fixed('совпала'), fixed('совпало'), fixed('совпало')],
} as const satisfies Record<string, Forms>;

export type CountWord = keyof typeof countWords;

// Which of the three forms goes with `n` (a whole number; a missing or
// fractional one counts as its whole part, negative as its size).
export function formIndex(n: number): 0 | 1 | 2 {
  const whole = Math.abs(Math.trunc(Number.isFinite(n) ? n : 0));
  const tens = whole % 100;
  const ones = whole % 10;
  if (tens >= 11 && tens <= 14) return 2;
  if (ones === 1) return 0;
  if (ones >= 2 && ones <= 4) return 1;
  return 2;
}

// The word of `word` for `n`.
export function plural(n: number, word: CountWord | Forms): string {
  const forms: Forms = typeof word === 'string' ? countWords[word] : word;
  return forms[formIndex(n)];
}

// "<n> <word>", the number as given (0 for none).
export function count(n: number | null | undefined, word: CountWord | Forms): string {
  const value = typeof n === 'number' && Number.isFinite(n) ? n : 0;
  return `${value} ${plural(value, word)}`;
}
