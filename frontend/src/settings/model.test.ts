import { describe, expect, it } from 'vitest';
import { translate } from '../i18n/language';
import type { RelocateResult } from '../records';
import {
  insideBackupRoot,
  moveDoneToast,
  moveProgressView,
  otherMac,
  quietMinutesFromText,
  quietMinutesShown,
  reconcileToast,
  retentionFromText,
  searchOutcome,
  textAfterSave,
} from './model';

const t = (key: string) => translate('ru', key);

describe('number fields', () => {
  it.each([
    ['5000', 1000],
    ['', 0],
    ['  ', 0],
    ['30', 30],
    ['-4', 0],
    ['12.7', 12],
    ['abc', 0],
  ])('retention %j -> %d', (text, want) => expect(retentionFromText(text)).toBe(want));

  it.each([
    ['', 10],
    ['0', 1],
    ['2000', 1440],
    ['45', 45],
  ])('quiet minutes %j -> %d', (text, want) => expect(quietMinutesFromText(text)).toBe(want));

  it.each([
    [90_000, 2],
    [0, 10],
    [undefined, 10],
    [10_000, 1],
    [1_800_000, 30],
  ])('stored quiet time %j ms shows %d minutes', (ms, want) => expect(quietMinutesShown(ms)).toBe(want));
});

describe('archive folder inside the backup folder', () => {
  it.each([
    ['D:\\Backups', 'D:\\Backups', true],
    ['d:\\backups\\', 'D:\\Backups', true],
    ['D:\\BACKUPS\\Games', 'D:\\Backups\\', true],
    ['D:\\Backups/Games', 'D:\\Backups', true],
    ['Z:\\home\\me\\b/x', 'Z:\\home\\me\\b', true],
    ['D:\\Backups2', 'D:\\Backups', false],
    ['E:\\Archive', 'D:\\Backups', false],
    ['E:\\Archive', '', false],
  ])('%j in %j -> %s', (choice, root, want) => expect(insideBackupRoot(choice, root)).toBe(want));
});

describe('backup move texts', () => {
  const result = (leftInOld: number): RelocateResult => ({
    oldRoot: 'C:\\Old',
    newRoot: 'D:\\New',
    copied: 4,
    alreadyThere: 1,
    bytes: 2048,
    rebased: 5,
    removedOld: leftInOld === 0,
    leftInOld,
  });

  it.each([
    [0, 'success', 'Бэкапы перенесены: 5 файлов (2.0 KB скопировано).'],
    [
      3,
      'info',
      'Бэкапы перенесены: 5 файлов (2.0 KB скопировано). 3 файлов не удалось удалить из старой папки — они остались там.',
    ],
  ])('leftInOld %d -> %s toast', (left, level, message) => {
    expect(moveDoneToast(result(left), t)).toEqual([level, message]);
  });

  it.each([
    [{ done: 1, total: 4, doneBytes: 512, totalBytes: 2048 }, 25, '1 / 4 · 512 B / 2.0 KB'],
    [{ done: 0, total: 0, doneBytes: 0, totalBytes: 0 }, 0, '0 / 0 · 0 B / 0 B'],
    [{ done: 2, total: 3, doneBytes: 2, totalBytes: 3 }, 67, '2 / 3 · 2 B / 3 B'],
  ])('progress %j -> %d %% and its line', (p, percent, line) => {
    expect(moveProgressView(p)).toEqual({ percent, line });
  });

  it('reconcile toast names the orphan zips only when there are some; missing numbers read as 0', () => {
    const base = 'Сверка: проверено 3, импортировано 1, уже было 2, создано игр 0, сейв-папок 0, удалено мёртвых 4';
    expect(
      reconcileToast({ scannedManifests: 3, importedSnapshots: 1, alreadyKnown: 2, deadSnapshots: 4, orphanZips: 0 }),
    ).toBe(base);
    expect(
      reconcileToast({ scannedManifests: 3, importedSnapshots: 1, alreadyKnown: 2, deadSnapshots: 4, orphanZips: 2 }),
    ).toBe(`${base}, orphan-zip без манифеста 2`);
    expect(
      reconcileToast({
        scannedManifests: 3,
        importedSnapshots: 1,
        alreadyKnown: 2,
        deadSnapshots: 4,
        refusedArchives: 2,
      }),
    ).toBe(`${base}, отклонено архивов 2 (причины в журнале)`);
    expect(reconcileToast(null)).toBe(
      'Сверка: проверено 0, импортировано 0, уже было 0, создано игр 0, сейв-папок 0, удалено мёртвых 0',
    );
  });
});

describe('TV card rules', () => {
  it.each([
    ['aa-bb', 'aa-bb', 'AA:BB', 'AA:BB'],
    [' aa-bb ', 'aa-bb', 'AA:BB', 'AA:BB'],
    ['aa-bb-cc', 'aa-bb', 'AA:BB', 'aa-bb-cc'],
    ['', '', undefined, ''],
  ])('field %j after saving %j with record %j -> %j', (current, saved, stored, want) => {
    expect(textAfterSave(current, saved, stored)).toBe(want);
  });

  it.each([
    [
      [
        { ip: '10.0.0.2', mac: '' },
        { ip: '10.0.0.3', mac: 'AA:BB' },
      ],
      { choose: { ip: '10.0.0.3', mac: 'AA:BB' } },
    ],
    [
      [
        { ip: '10.0.0.2', mac: 'CC' },
        { ip: '10.0.0.3', mac: 'AA' },
      ],
      {
        list: [
          { ip: '10.0.0.2', mac: 'CC' },
          { ip: '10.0.0.3', mac: 'AA' },
        ],
      },
    ],
    [null, { list: [] }],
    [[{ ip: '10.0.0.2' }], { list: [{ ip: '10.0.0.2' }] }],
  ])('search %j -> %j', (found, want) => expect(searchOutcome(found)).toEqual(want));

  it.each([
    [{ online: true, mac: 'AA:BB' }, 'aa:bb', null],
    [{ online: true, mac: 'AA:CC' }, 'aa:bb', 'AA:CC'],
    [{ online: false, mac: 'AA:CC' }, 'aa:bb', null],
    [{ online: true, mac: 'AA:CC' }, '', null],
    [null, 'aa:bb', null],
  ])('status %j with field %j -> %j', (status, mac, want) => expect(otherMac(status, mac)).toBe(want));
});
