import { afterEach, describe, expect, it } from 'vitest';
import { languageStore, setLanguage } from '../i18n/language';
import { coverUrl, formatDateTime, formatDuration, formatRelative, formatSize } from './format';

describe('formatSize', () => {
  it.each([
    [undefined, '0 B'],
    [null, '0 B'],
    [0, '0 B'],
    [-5, '0 B'],
    [NaN, '0 B'],
    [1, '1 B'],
    [800, '800 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [10 * 1024, '10 KB'],
    [12 * 1024 * 1024, '12 MB'],
    [1.5 * 1024 ** 3, '1.5 GB'],
    [9.94 * 1024 ** 3, '9.9 GB'],
    [2 * 1024 ** 4, '2.0 TB'],
    [3000 * 1024 ** 4, '3000 TB'],
  ])('%s bytes -> %s', (bytes, want) => {
    expect(formatSize(bytes as number)).toBe(want);
  });
});

describe('formatDuration', () => {
  it.each([
    [undefined, '0'],
    [0, '0'],
    [-3, '0'],
    [0.4, '0s'],
    [42, '42s'],
    [59.9, '59s'],
    [60, '1m 0s'],
    [250, '4m 10s'],
    [3599, '59m 59s'],
    [3600, '1h 0m'],
    [2 * 3600 + 5 * 60 + 59, '2h 5m'],
    [100 * 3600, '100h 0m'],
  ])('%s s -> %s', (seconds, want) => {
    expect(formatDuration(seconds as number)).toBe(want);
  });
});

describe('formatDuration in Russian', () => {
  const startLanguage = languageStore.get();
  afterEach(() => setLanguage(startLanguage));
  it.each([
    [undefined, '0'],
    [42, '42 с'],
    [109, '1 мин 49 с'],
    [3600, '1 ч 0 мин'],
    [2 * 3600 + 5 * 60 + 59, '2 ч 5 мин'],
  ])('%s s -> %s', (seconds, want) => {
    setLanguage('ru');
    expect(formatDuration(seconds as number)).toBe(want);
  });
});

describe('formatRelative', () => {
  const now = 1_700_000_000;
  const day = 86400;
  it.each([
    [0, ''],
    [undefined, ''],
    [now + 500, 'только что'],
    [now, 'только что'],
    [now - 59, 'только что'],
    [now - 60, '1 мин назад'],
    [now - 3599, '59 мин назад'],
    [now - 3600, '1 ч назад'],
    [now - (day - 1), '23 ч назад'],
    [now - day, '1 дн назад'],
    [now - (30 * day - 1), '29 дн назад'],
    [now - 30 * day, '1 мес назад'],
    [now - (365 * day - 1), '12 мес назад'],
    [now - 365 * day, '1 лет назад'],
    [now - 3 * 365 * day - 5, '3 лет назад'],
  ])('%s -> %s', (t, want) => {
    expect(formatRelative(t as number, now)).toBe(want);
  });

  it('floors a fractional age', () => {
    expect(formatRelative(now - 60, now + 0.9)).toBe('1 мин назад');
  });
});

describe('formatDateTime and coverUrl', () => {
  it('leaves no time empty and formats a set one locally', () => {
    expect(formatDateTime(0)).toBe('');
    expect(formatDateTime(undefined)).toBe('');
    for (const t of [1_700_000_000, 1, 2_000_000_000.5, 946_684_799]) {
      expect(formatDateTime(t)).toBe(new Date(t * 1000).toLocaleString());
    }
  });

  // 14 November 2023, 22:13:20 on this machine's clock, whatever its zone.
  const evening = new Date(2023, 10, 14, 22, 13, 20).getTime() / 1000;
  const startLanguage = languageStore.get();
  afterEach(() => setLanguage(startLanguage));
  it.each([
    ['ru', '14.11.2023, 22:13:20'],
    ['en', '11/14/2023, 10:13:20 PM'],
  ])('writes dates in the interface language %s, not the browser one', (lang, want) => {
    setLanguage(lang);
    expect(formatDateTime(evening).replace(/\s/g, ' ')).toBe(want);
  });

  it('builds the cover route address only for a name', () => {
    expect(coverUrl('abc.jpg')).toBe('/covers/abc.jpg');
    expect(coverUrl('')).toBeUndefined();
    expect(coverUrl(undefined)).toBeUndefined();
  });
});
