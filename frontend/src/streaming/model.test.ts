import { describe, expect, it } from 'vitest';
import {
  gamepadChoosable,
  installPoints,
  lastLine,
  nextSelection,
  pinFrom,
  shownRequests,
  type GamepadMode,
  type Point,
} from './model';

const text = (p: Point) => (typeof p === 'string' ? p : p.before + p.code + p.after);

describe('streaming section rules', () => {
  it.each([
    ['12a3b45', '1234'],
    ['', ''],
    ['9', '9'],
    ['  0 0-7', '007'],
  ])('PIN %j -> %j', (typed, want) => expect(pinFrom(typed)).toBe(want));

  const mode = (confBom: boolean): GamepadMode => ({
    current: 'x360',
    options: [],
    vigem: true,
    virtualHid: false,
    confBom,
  });
  it.each([
    ['the current type', 'x360', true, false, false, false],
    ['the current type with a BOM in the file', 'x360', true, true, false, true],
    ['another type', 'ds4', true, false, false, true],
    ['a type not enabled', 'ds4', false, true, false, false],
    ['another type while busy', 'ds4', true, false, true, false],
  ])('%s', (_what, name, enabled, confBom, busy, want) => {
    expect(gamepadChoosable({ name, label: name, enabled }, mode(confBom), busy)).toBe(want);
  });

  it.each([
    [
      'a fresh install',
      { installed: false },
      false,
      [
        'Скачаю официальный Debian-пакет с GitHub (LizardByte) и сверю sha256.',
        'Задам логин веб-панели (сгенерирую пароль и сохраню его зашифрованным) — нужен для подключения Moonlight отсюда.',
        'Сразу зарегистрирую игры библиотеки в Sunshine.',
        'Понадобится подтвердить polkit.',
      ],
    ],
    [
      'an install over a kept configuration, as the shell',
      { installed: false, configExists: true },
      true,
      [
        'Скачаю официальный Debian-пакет с GitHub (LizardByte) и сверю sha256.',
        'На диске остался конфиг прошлой установки Sunshine — сохраню его в .sunshine\\, логин и спаренные устройства не трону.',
        'Список игр Sunshine заменю библиотекой Velmorant.',
        'Понадобится подтвердить polkit — это окно системы, геймпад его не нажмёт: нужны мышь или клавиатура.',
      ],
    ],
    [
      'an update',
      { installed: true, configExists: true },
      false,
      [
        'Скачаю официальный Debian-пакет с GitHub (LizardByte) и сверю sha256.',
        'Сначала сохраню конфиг Sunshine (включая спаренные устройства) в папку бэкапов, .sunshine\\.',
        'Служба перезапустится — активный стрим прервётся.',
        'Понадобится подтвердить polkit.',
      ],
    ],
  ])('install points: %s', (_what, status, asShell, want) => {
    expect(installPoints(status, asShell).map(text)).toEqual(want);
  });

  it.each([
    [[], 'a', { selected: null, reset: null }],
    [[{ id: 'a' }, { id: 'b', name: 'TV' }], 'b', { selected: 'b', reset: null }],
    [[{ id: 'b', name: 'TV' }], 'a', { selected: 'b', reset: { id: 'b', name: 'TV' } }],
    [[{ id: '', name: 'Phone' }], null, { selected: '', reset: { id: '', name: 'Phone' } }],
  ])('pending %j with %j selected -> %j', (list, selected, want) =>
    expect(nextSelection(list, selected)).toEqual(want),
  );

  it('a request that left the list while its pairing runs stays alone on screen', () => {
    const rec = { id: 'a', name: 'TV' };
    expect(shownRequests([{ id: 'b' }], true, rec)).toEqual([rec]);
    expect(shownRequests([{ id: 'b' }], false, rec)).toEqual([{ id: 'b' }]);
    expect(shownRequests([rec, { id: 'b' }], true, rec)).toEqual([rec, { id: 'b' }]);
  });

  it('the last line', () => {
    expect(lastLine({ checkError: 'timeout', checkedAt: 5 })).toBe('Проверка обновлений не удалась: timeout');
    expect(lastLine({ checkedAt: 0 })).toBe('Обновления ещё не проверялись');
    expect(lastLine({ checkedAt: 1_700_000_000 }).startsWith('Последний релиз ?, проверено ')).toBe(true);
  });
});
