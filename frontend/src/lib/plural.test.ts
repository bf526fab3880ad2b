import { describe, expect, it } from 'vitest';
import { count, countWords, formIndex, plural, type CountWord } from './plural';

// The numbers whose forms differ in Russian, each with the form it takes:
// 0 one, 1 few, 2 many.
const table: [number, 0 | 1 | 2][] = [
  [1, 0],
  [2, 1],
  [5, 2],
  [11, 2],
  [21, 0],
  [22, 1],
  [25, 2],
];

describe('Russian counts', () => {
  it.each(table)('%i takes form %i', (n, want) => {
    expect(formIndex(n)).toBe(want);
  });

  it.each([
    [0, 2],
    [12, 2],
    [14, 2],
    [104, 1],
    [111, 2],
    [1001, 0],
  ] as const)('%i takes form %i', (n, want) => {
    expect(formIndex(n)).toBe(want);
  });

  // Every counted word the screens show, walked through the table.
  const words = Object.keys(countWords) as CountWord[];
  it.each(words.flatMap((word) => table.map(([n, form]) => [word, n, form] as const)))('%s for %i', (word, n, form) => {
    expect(count(n, word)).toBe(`${n} ${countWords[word][form]}`);
    expect(plural(n, word)).toBe(countWords[word][form]);
  });

  it.each([
    [1, 'file', '1 файл'],
    [2, 'file', '2 файла'],
    [5, 'file', '5 файлов'],
    [11, 'snapshot', '11 снэпшотов'],
    [21, 'folder', '21 папка'],
    [22, 'session', '22 сессии'],
    [25, 'newGame', '25 новых игр'],
    [4, 'newGame', '4 новые игры'],
    [1, 'ofGame', '1 игры'],
  ] as const)('%i %s reads "%s"', (n, word, want) => {
    expect(count(n, word)).toBe(want);
  });

  it('counts a missing number as 0', () => {
    expect(count(undefined, 'file')).toBe('0 файлов');
    expect(count(null, 'game')).toBe('0 игр');
  });
});
