// The interface language ("ru" or "en") as a module store, and the dictionary
// lookup. The starting language comes from the browser; the program's settings
// may change it later through setLanguage.
//
//   const t = useT();            // in a component: re-renders on a change
//   t('actions.scan')            // "Сканировать" or "Scan"

import { createStore, useStore } from '../lib/store';
import { dictionaries, type Language } from './dict';

export type { Language } from './dict';

interface NavigatorLike {
  languages?: readonly string[];
  language?: string;
}

// The browser's preferred-language list, then its single preferred language:
// the first entry whose part before "-" is "ru" or "en", else "en".
export function pickStartLanguage(nav: NavigatorLike | undefined): Language {
  try {
    const entries = [...(nav?.languages ?? []), nav?.language];
    for (const entry of entries) {
      if (typeof entry !== 'string') continue;
      const base = entry.toLowerCase().split('-')[0];
      if (base === 'ru' || base === 'en') return base;
    }
  } catch {
    // an unreadable list means the default
  }
  return 'en';
}

export function translate(
  lang: Language,
  key: string,
  dicts: Record<string, Record<string, string>> = dictionaries,
): string {
  return dicts[lang]?.[key] ?? dicts.en?.[key] ?? key;
}

export const languageStore = createStore<Language>(
  pickStartLanguage(typeof navigator === 'undefined' ? undefined : navigator),
);

// Accepts only "ru" and "en"; tells every subscriber when the value changes.
export function setLanguage(lang: unknown): void {
  if (lang !== 'ru' && lang !== 'en') return;
  if (lang !== languageStore.get()) languageStore.set(lang);
}

export function t(key: string): string {
  return translate(languageStore.get(), key);
}

// The lookup for a component; the component re-renders when the language changes.
export function useT(): (key: string) => string {
  const lang = useStore(languageStore);
  return (key: string) => translate(lang, key);
}

// Marks a text that stays as it is in every language (the interface's
// Russian texts outside the dictionary, fixed English phrases):
//
//   fixed('Магазины')
//   fixed`Готово · ${n} сейв-совпадений`
//
// Every Cyrillic text of the page is either a dictionary entry or marked so;
// a unit test checks the sources.
export function fixed(text: string | TemplateStringsArray, ...values: unknown[]): string {
  if (typeof text === 'string') return text;
  return text.reduce((out, part, i) => out + part + (i < values.length ? String(values[i]) : ''), '');
}
