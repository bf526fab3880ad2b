import { describe, expect, it } from 'vitest';
import { dictionaries } from './dict';
import { languageStore, pickStartLanguage, setLanguage, t, translate } from './language';

describe('starting language', () => {
  it.each([
    [{ languages: ['ru-RU', 'en-US'], language: 'ru-RU' }, 'ru'],
    [{ languages: ['de-DE'], language: 'de-DE' }, 'en'],
    [{ languages: ['de-DE', 'RU'], language: 'de' }, 'ru'],
    [{ languages: ['fr'], language: 'ru-UA' }, 'ru'],
    [{ languages: ['En-gb', 'ru'] }, 'en'],
    [{ languages: [] as string[], language: undefined }, 'en'],
    [undefined, 'en'],
  ])('%j starts in %s', (nav, want) => {
    expect(pickStartLanguage(nav)).toBe(want);
  });

  it('falls back to English when the list cannot be read', () => {
    const nav = {
      get languages(): string[] {
        throw new Error('blocked');
      },
    };
    expect(pickStartLanguage(nav)).toBe('en');
  });
});

describe('dictionary', () => {
  it('has the same keys in both languages', () => {
    expect(Object.keys(dictionaries.ru).sort()).toEqual(Object.keys(dictionaries.en).sort());
  });

  it.each([
    ['ru', 'only.both', 'ру'],
    ['ru', 'only.en', 'english'],
    ['en', 'only.ru', 'only.ru'],
    ['ru', 'missing.key', 'missing.key'],
  ] as const)('in %s, %s reads %s', (lang, key, want) => {
    const dicts = { ru: { 'only.both': 'ру', 'only.ru': 'рус' }, en: { 'only.both': 'en', 'only.en': 'english' } };
    expect(translate(lang, key, dicts)).toBe(want);
  });

  it('switches only to ru or en and tells subscribers once per change', () => {
    setLanguage('en');
    const seen: string[] = [];
    const off = languageStore.subscribe((l) => seen.push(l));
    setLanguage('de');
    setLanguage('');
    setLanguage(null);
    setLanguage('ru');
    setLanguage('ru');
    expect(seen).toEqual(['ru']);
    expect(t('actions.scan')).toBe('Сканировать');
    setLanguage('en');
    expect(t('actions.scan')).toBe('Scan');
    off();
    setLanguage('ru');
    expect(seen).toEqual(['ru', 'en']);
  });
});
