import { describe, expect, it } from 'vitest';
import {
  canStop,
  confirmLabel,
  countText,
  defaultMethod,
  defaultStoragePrefs,
  driveBar,
  groupItems,
  methodText,
  passesFilters,
  phaseLabel,
  previewBytes,
  progressPercent,
  removalNotes,
  removalToast,
  showsFreeForecast,
  sortItems,
  type StorageItem,
  type StoragePrefs,
} from './model';

const now = 1_800_000_000;
const day = 86400;
const gib = 1024 ** 3;
const item = (extra: Partial<StorageItem> = {}): StorageItem => ({
  installationId: 'i1',
  gameId: 'g1',
  gameName: 'Hades',
  source: 'standalone',
  group: 'standalone',
  drive: 'D:',
  sizeBytes: 5 * gib,
  sizeKnown: true,
  methods: ['archive', 'delete'],
  ...extra,
});
const prefs = (extra: Record<string, string>): StoragePrefs => ({ ...defaultStoragePrefs, ...extra });

describe('storage filters', () => {
  it.each([
    ['never played passes "never"', { lastPlayed: 'never' }, {}, true],
    ['never played passes 90 days', { lastPlayed: '90' }, {}, true],
    ['played yesterday fails "never"', { lastPlayed: 'never' }, { lastPlayedAt: now - day }, false],
    ['played yesterday fails 90 days', { lastPlayed: '90' }, { lastPlayedAt: now - day }, false],
    ['played 100 days ago passes 90 days', { lastPlayed: '90' }, { lastPlayedAt: now - 100 * day }, true],
    ['1.5 h passes 1–10 h', { playtime: '1to10' }, { totalPlaySeconds: 5400 }, true],
    ['1.5 h fails under 1 h', { playtime: 'lt1' }, { totalPlaySeconds: 5400 }, false],
    ['10 h passes 1–10 h', { playtime: '1to10' }, { totalPlaySeconds: 36000 }, true],
    ['10 h fails over 10 h', { playtime: 'gt10' }, { totalPlaySeconds: 36000 }, false],
    ['any play fails "none"', { playtime: 'none' }, { totalPlaySeconds: 1 }, false],
    ['5 GB fails from 10 GB', { size: '10' }, {}, false],
    ['5 GB passes from 1 GB', { size: '1' }, {}, true],
  ])('%s', (_name, p, extra, want) => {
    expect(passesFilters(item(extra), prefs(p), now)).toBe(want);
  });
});

describe('storage sort and groups', () => {
  const a = item({
    installationId: 'a',
    gameName: 'Alpha',
    sizeBytes: 1,
    lastPlayedAt: 50,
    totalPlaySeconds: 9,
    drive: 'C:',
  });
  const b = item({
    installationId: 'b',
    gameName: 'Beta',
    sizeBytes: 3,
    lastPlayedAt: 0,
    totalPlaySeconds: 5,
    group: 'steam',
  });
  const c = item({ installationId: 'c', gameName: 'Gamma', sizeBytes: 2, lastPlayedAt: 10, totalPlaySeconds: 5 });

  it.each([
    ['size', ['b', 'c', 'a']],
    ['stale', ['b', 'c', 'a']],
    ['playtime', ['b', 'c', 'a']],
    ['name', ['a', 'b', 'c']],
    ['unknown', ['a', 'b', 'c']],
  ])('sort %s', (sort, want) => {
    expect(sortItems([a, b, c], sort).map((i) => i.installationId)).toEqual(want);
  });

  it('puts the system drive first even when its letter is not the lowest', () => {
    const drives = [{ letter: 'C:' }, { letter: 'D:', system: true, label: 'Win' }];
    const groups = groupItems([a, b, c], prefs({ group: 'drive' }), drives);
    expect(groups.map((g) => g.title)).toEqual(['D: · Win', 'C:']);
  });

  it('holds launcher subgroups by size under each drive', () => {
    const groups = groupItems([a, b, c], prefs({ group: 'driveLauncher' }), []);
    const d = groups.find((g) => g.key === 'd:D:')!;
    expect(d.subgroups!.map((g) => [g.title, g.items.map((i) => i.installationId)])).toEqual([
      ['Steam', ['b']],
      ['Без магазина', ['c']],
    ]);
  });
});

describe('drive cards', () => {
  it.each([
    ['the item on the drive', item(), 'D:', 5 * gib],
    ['another drive', item(), 'C:', 0],
    ['a shared folder', item({ sharedFolder: true }), 'D:', 0],
    ['a size not known yet', item({ sizeKnown: false }), 'D:', 0],
  ])('preview of %s', (_n, it_, letter, want) => {
    expect(previewBytes(it_, letter)).toBe(want);
  });

  it.each([
    // total, free, games, system, preview -> used, games, other, preview, low
    [100, 40, 30, false, 50, [60, 30, 30, 30, false]],
    [100, 8, 200, true, 0, [92, 92, 0, 0, true]],
    [100, 8, 10, false, 0, [92, 10, 82, 0, false]],
    [100, 4, 10, false, 0, [96, 10, 86, 0, true]],
  ])('total %d free %d games %d system %s', (totalBytes, freeBytes, gamesBytes, system, preview, want) => {
    const bar = driveBar({ letter: 'C:', totalBytes, freeBytes, gamesBytes, system }, preview);
    expect([bar.used, bar.games, bar.other, bar.preview, bar.low]).toEqual(want);
  });
});

describe('removal dialog decisions', () => {
  it.each([
    [['delete'], 'delete', 'Удалить'],
    [['launcher', 'archive'], 'archive', 'Архивировать'],
    [['uninstaller', 'delete'], 'uninstaller', 'Продолжить'],
    [[], null, 'Удалить'],
  ])('methods %j start on %s', (methods, want, label) => {
    const m = defaultMethod(methods);
    expect(m).toBe(want);
    expect(confirmLabel(m)).toBe(label);
  });

  it.each([
    ['launcher', { source: 'steam' }, 'Удалить через Steam'],
    ['launcher', { source: 'epic' }, 'Удалить через Epic Games'],
    ['uninstaller', { uninstallerName: 'Foo' }, 'Запустить деинсталлятор игры'],
  ])('method %s title', (m, extra, title) => {
    expect(methodText(m, item(extra), 'E:\\Archive').title).toBe(title);
  });

  it('names the uninstaller in its hint and the archive root in the archive hint', () => {
    expect(methodText('uninstaller', item({ uninstallerName: 'Foo' }), '').hint).toBe(
      '«Foo» из списка программ префикса Wine.',
    );
    expect(methodText('archive', item(), 'E:\\Archive').hint).toContain('в E:\\Archive,');
  });

  it.each([
    [null, 'archive', 'Готовлюсь…', '', null, true],
    [null, 'launcher', 'Запускаю…', '', null, true],
    [{ phase: 'archive', done: 512, total: 1024, unit: 'bytes' }, 'archive', 'Архивирую…', '512 B / 1.0 KB', 50, true],
    [{ phase: 'verify', done: 9, total: 3 }, 'archive', 'Проверяю архив…', '9 / 3 файла', 100, true],
    [{ phase: 'delete', done: 0, total: 0 }, 'delete', 'Удаляю файлы…', '', null, false],
  ])('progress %j', (p, method, label, count, percent, stoppable) => {
    const progress = p ? { installationId: 'i1', ...p } : null;
    expect([phaseLabel(progress, method), countText(progress), progressPercent(progress), canStop(progress)]).toEqual([
      label,
      count,
      percent,
      stoppable,
    ]);
  });

  it.each([
    [
      { method: 'archive', archiveBytes: 1024, freedBytes: 2048, snapshotsTaken: 2 },
      true,
      ['success', '«Hades» в архиве (1.0 KB), освобождено 2.0 KB на D:. Бэкап сейвов: 2 снэпшота.'],
    ],
    [
      { method: 'delete', freedBytes: 2048 },
      true,
      ['success', '«Hades» удалена, освобождено 2.0 KB на D:. Сейвы не менялись с прошлого бэкапа.'],
    ],
    [{ method: 'launcher', pending: true }, false, ['info', 'Удаление передано лаунчеру.']],
    [{ method: 'uninstaller', pending: true, message: 'Готово' }, false, ['info', 'Готово']],
  ])('result %j', (result, backup, want) => {
    expect(removalToast(result, item(), backup)).toEqual(want);
  });

  it.each([
    ['archive on the same drive', item(), 'archive', 'd:\\Archive', 1],
    ['archive elsewhere', item(), 'archive', 'E:\\Archive', 0],
    ['standalone without archive root', item(), 'delete', '', 1],
    ['blocked', item({ blocked: 'x', group: 'steam' }), 'delete', '', 1],
  ])('notes: %s', (_n, it_, method, root, count) => {
    expect(removalNotes(it_, method, root)).toHaveLength(count);
  });

  it.each([
    ['known size', item(), 'delete', true],
    ['shared folder', item({ sharedFolder: true }), 'delete', false],
    ['hand-off', item(), 'launcher', false],
    ['size unknown', item({ sizeKnown: false }), 'archive', false],
  ])('free forecast: %s', (_n, it_, method, want) => {
    expect(showsFreeForecast(it_, method, { letter: 'D:' })).toBe(want);
  });
});
