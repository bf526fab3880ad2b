import { readdirSync, readFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { describe, expect, it } from 'vitest';
import { fixed } from './language';

// The Cyrillic texts of `source`: quoted and template literals, and JSX text
// between tags, each with whether it is passed to `fixed(...)` or tagged
// fixed`...`. Comments are left out. Dictionary keys hold no Cyrillic, so a
// `t('…')` call never counts.
function cyrillicTexts(source: string): { text: string; marked: boolean }[] {
  const code = source.replace(/\/\*[\s\S]*?\*\//g, '').replace(/(^|\s)\/\/.*$/gm, '$1');
  const found: { text: string; marked: boolean }[] = [];
  const cyrillic = /[\u0400-\u04ff]/;
  const literal = /(['"])((?:\\.|(?!\1)[^\\\n])*)\1|`((?:\\.|[^\\`])*)`/g;
  for (const m of code.matchAll(literal)) {
    const text = m[2] ?? m[3] ?? '';
    if (!cyrillic.test(text)) continue;
    const before = code.slice(0, m.index).trimEnd();
    found.push({ text, marked: m[3] !== undefined ? before.endsWith('fixed') : before.endsWith('fixed(') });
  }
  for (const m of code.matchAll(/>([^<>{}]*)</g)) {
    if (cyrillic.test(m[1])) found.push({ text: m[1].trim(), marked: false });
  }
  return found;
}

// The Cyrillic texts of `source` that are neither passed to `fixed(...)` nor
// tagged fixed`...`.
function unmarkedTexts(source: string): string[] {
  return cyrillicTexts(source)
    .filter((t) => !t.marked)
    .map((t) => t.text);
}

function pageSources(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return entry.name === 'testing' ? [] : pageSources(path);
    return /\.tsx?$/.test(entry.name) && !/\.test\.tsx?$/.test(entry.name) ? [path] : [];
  });
}

describe('texts outside the dictionary', () => {
  it.each([
    ["const a = 'Магазины';", ['Магазины']],
    ["const a = fixed('Магазины');", []],
    ['const a = `Готово · ${n} игр`;', ['Готово · ${n} игр']],
    ['const a = fixed`Готово · ${n} игр`;', []],
    ['const a = <span title="Свернуть">x</span>;', ['Свернуть']],
    ["const a = <span title={fixed('Свернуть')}>x</span>;", []],
    ['const a = <p>Снэпшотов пока нет.</p>;', ['Снэпшотов пока нет.']],
    ["// 'Магазины' in a comment\nconst a = t('nav.dashboard');", []],
    ["const a = 'Scan';", []],
  ])('%s -> %j', (source, want) => {
    expect(unmarkedTexts(source)).toEqual(want);
  });

  it('finds every Cyrillic text of the page in the dictionary or marked fixed', () => {
    const root = join(__dirname, '..');
    const offenders = pageSources(root)
      .filter((path) => !path.endsWith(join('i18n', 'dict.ts')))
      .flatMap((path) => unmarkedTexts(readFileSync(path, 'utf8')).map((text) => `${relative(root, path)}: ${text}`));
    expect(offenders).toEqual([]);
  });

  // What this build does takes the place of the Windows programs and
  // mechanisms it replaces (polkit for UAC, the autostart entry for
  // Explorer, the Debian package for MSI, the desktop's settings, Wine).
  it('no Russian text of the page names a Windows mechanism this build replaces', () => {
    const windowsNames =
      /Windows|UAC|netplwiz|\bLSA\b|Explorer|%LOCALAPPDATA%|\bMSI\b|msiexec|shutdown\.exe|WM_QUERYENDSESSION/;
    const root = join(__dirname, '..');
    const offenders = pageSources(root).flatMap((path) =>
      cyrillicTexts(readFileSync(path, 'utf8'))
        .filter((t) => windowsNames.test(t.text))
        .map((t) => `${relative(root, path)}: ${t.text}`),
    );
    expect(offenders).toEqual([]);
  });

  it('fixed gives its text unchanged, with template values filled in', () => {
    expect(fixed('Магазины')).toBe('Магазины');
    expect(fixed`импорт ${4}, удалено ${'2'}`).toBe('импорт 4, удалено 2');
  });
});
