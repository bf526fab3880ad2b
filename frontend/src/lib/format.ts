// Text formatting shared by every screen: sizes, dates, durations, relative
// times and cover addresses. Outputs are fixed texts the screens show as is.

import { fixed, languageStore, type Language } from '../i18n/language';

const sizeUnits = ['B', 'KB', 'MB', 'GB', 'TB'];

// 1.5 GB, 12 MB, 800 B; "0 B" for a missing or non-positive count.
export function formatSize(bytes: number | null | undefined): string {
  if (bytes == null || !(bytes > 0)) return '0 B';
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < sizeUnits.length - 1) {
    value /= 1024;
    unit++;
  }
  const digits = value >= 10 || unit === 0 ? 0 : 1;
  return `${value.toFixed(digits)} ${sizeUnits[unit]}`;
}

// The fields toLocaleString() shows when given no options, in one formatter
// per interface language made once: toLocaleString builds a new one on every
// call, which a grid of thousands of tiles pays for thousands of times.
const dateTimeFormats = new Map<Language, Intl.DateTimeFormat>();

// The local date and time in the interface language's form ("14.11.2023,
// 22:13:20" in Russian, "11/14/2023, 10:13:20 PM" in English), not the
// browser's; empty for 0 or missing.
export function formatDateTime(unixSeconds: number | null | undefined): string {
  if (!unixSeconds) return '';
  const lang = languageStore.get();
  let format = dateTimeFormats.get(lang);
  if (!format) {
    format = new Intl.DateTimeFormat(lang, {
      year: 'numeric',
      month: 'numeric',
      day: 'numeric',
      hour: 'numeric',
      minute: 'numeric',
      second: 'numeric',
    });
    dateTimeFormats.set(lang, format);
  }
  return format.format(new Date(unixSeconds * 1000));
}

// The units of a duration in each interface language.
const durationUnits: Record<Language, { h: string; m: string; s: string }> = {
  ru: { h: fixed(' ч'), m: fixed(' мин'), s: fixed(' с') },
  en: { h: 'h', m: 'm', s: 's' },
};

// 2 ч 5 мин, 4 мин 10 с, 42 с in Russian (2h 5m, 4m 10s, 42s in English);
// "0" for a missing or non-positive length.
export function formatDuration(seconds: number | null | undefined): string {
  if (seconds == null || !(seconds > 0)) return '0';
  const u = durationUnits[languageStore.get()] ?? durationUnits.en;
  const whole = Math.floor(seconds);
  const h = Math.floor(whole / 3600);
  const m = Math.floor((whole % 3600) / 60);
  const s = whole % 60;
  if (h > 0) return `${h}${u.h} ${m}${u.m}`;
  if (m > 0) return `${m}${u.m} ${s}${u.s}`;
  return `${s}${u.s}`;
}

const minute = 60;
const hour = 3600;
const day = 86400;

// "только что", "{n} мин назад" … "{n} лет назад"; empty for 0 or missing.
// Times in the future read as "только что". `nowSeconds` is for tests.
export function formatRelative(unixSeconds: number | null | undefined, nowSeconds = Date.now() / 1000): string {
  if (!unixSeconds) return '';
  const age = Math.floor(nowSeconds - unixSeconds);
  if (age < minute) return fixed('только что');
  if (age < hour) return fixed`${Math.floor(age / minute)} мин назад`;
  if (age < day) return fixed`${Math.floor(age / hour)} ч назад`;
  if (age < 30 * day) return fixed`${Math.floor(age / day)} дн назад`;
  if (age < 365 * day) return fixed`${Math.floor(age / (30 * day))} мес назад`;
  return fixed`${Math.floor(age / (365 * day))} лет назад`;
}

// The address of a cover file served by the program; undefined for no name.
export function coverUrl(name: string | null | undefined): string | undefined {
  if (!name) return undefined;
  return `/covers/${name}`;
}
