import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  readObject,
  readSidebarCollapsed,
  readSortBy,
  readText,
  writeObject,
  writeSidebarCollapsed,
  writeSortBy,
  writeText,
} from './storage';

// A Storage-like object backed by a Map.
function memoryStorage(initial: Record<string, string> = {}) {
  const data = new Map(Object.entries(initial));
  return {
    data,
    getItem: (k: string) => (data.has(k) ? data.get(k)! : null),
    setItem: (k: string, v: string) => void data.set(k, String(v)),
    removeItem: (k: string) => void data.delete(k),
  };
}

afterEach(() => vi.unstubAllGlobals());

describe('browser storage', () => {
  it('reads defaults and ignores writes when every access throws', () => {
    const refusing = new Proxy(
      {},
      {
        get() {
          throw new DOMException('denied', 'SecurityError');
        },
      },
    );
    vi.stubGlobal('localStorage', refusing);
    expect(readText('vt:soundOn')).toBeNull();
    expect(readSortBy()).toBe('name');
    expect(readSidebarCollapsed()).toBe(false);
    expect(readObject('vt:tilePrefs', { a: true })).toEqual({ a: true });
    expect(() => {
      writeText('vt:soundOn', 'false');
      writeSortBy('recent');
      writeSidebarCollapsed(true);
      writeObject('vt:tilePrefs', { a: false });
    }).not.toThrow();
  });

  it('reads defaults when there is no storage at all', () => {
    vi.stubGlobal('localStorage', undefined);
    expect(readSortBy()).toBe('name');
    expect(() => writeSortBy('playtime')).not.toThrow();
  });

  it.each([
    [undefined, 'name'],
    ['name', 'name'],
    ['recent', 'recent'],
    ['playtime', 'playtime'],
    ['installSize', 'installSize'],
    ['saveSize', 'installSize'],
    ['bogus', 'name'],
  ])('sort key stored as %s reads as %s', (stored, want) => {
    vi.stubGlobal('localStorage', memoryStorage(stored === undefined ? {} : { 'vt:sortBy': stored }));
    expect(readSortBy()).toBe(want);
  });

  it('stores the new sort key over a legacy one', () => {
    const mem = memoryStorage({ 'vt:sortBy': 'saveSize' });
    vi.stubGlobal('localStorage', mem);
    writeSortBy('recent');
    expect(mem.data.get('vt:sortBy')).toBe('recent');
  });

  it.each([
    ['{"a":false,"extra":1}', { a: false, b: true, extra: 1 }],
    ['not json', { a: true, b: true }],
    ['[1,2]', { a: true, b: true }],
    ['null', { a: true, b: true }],
  ])('object %s merges over the defaults', (stored, want) => {
    vi.stubGlobal('localStorage', memoryStorage({ k: stored }));
    expect(readObject('k', { a: true, b: true })).toEqual(want);
  });

  it('keeps the sidebar state as "1" and "0"', () => {
    const mem = memoryStorage();
    vi.stubGlobal('localStorage', mem);
    writeSidebarCollapsed(true);
    expect(mem.data.get('vt:sidebarCollapsed')).toBe('1');
    expect(readSidebarCollapsed()).toBe(true);
    writeSidebarCollapsed(false);
    expect(mem.data.get('vt:sidebarCollapsed')).toBe('0');
  });
});
