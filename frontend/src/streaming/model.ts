// What the streaming-host section computes: readiness, the PIN text, which
// game-pad buttons can be pressed, the confirmation points of each job, which
// pairing requests are shown and selected, the colour of a log line and the
// section's last line.

import { fixed } from '../i18n/language';
import { formatDateTime } from '../lib/format';

// The streaming host's status record as the program sends it.
export interface StreamingStatus {
  installed?: boolean;
  version?: string;
  serviceRunning?: boolean;
  webUrl?: string;
  appsPath?: string;
  managed?: number;
  latest?: string;
  updateAvailable?: boolean;
  releaseUrl?: string;
  checkedAt?: number;
  checkError?: string;
  hasCreds?: boolean;
  configExists?: boolean;
  busy?: boolean;
}

export interface PairedClient {
  name?: string;
  uuid: string;
}

export interface PendingPairing {
  id: string;
  name?: string;
  address?: string;
}

export interface GamepadOption {
  name: string;
  label: string;
  enabled: boolean;
  note?: string;
}

export interface GamepadMode {
  current: string;
  options: GamepadOption[] | null;
  vigem: boolean;
  virtualHid: boolean;
  confBom: boolean;
}

export interface Creds {
  user: string;
  pass: string;
}

export const isReady = (s: StreamingStatus | null): boolean => Boolean(s?.installed && s.hasCreds && s.serviceRunning);

// The digits of a typed PIN, at most four.
export const pinFrom = (text: string): string => text.replace(/\D/g, '').slice(0, 4);

// Whether a game-pad type's button can be pressed: the current type only
// when the host's file carries a byte-order mark (choosing it again rewrites
// the file).
export function gamepadChoosable(option: GamepadOption, mode: GamepadMode, busy: boolean): boolean {
  if (busy || !option.enabled) return false;
  return option.name !== mode.current || mode.confBom;
}

// A point of a confirmation: its text, or pieces with the folder name as code.
export type Point = string | { before: string; code: string; after: string };

const keptFolder = '.sunshine\\';

export function elevationNote(runningAsShell: boolean): string {
  return runningAsShell
    ? fixed('Понадобится подтвердить polkit — это окно системы, геймпад его не нажмёт: нужны мышь или клавиатура.')
    : fixed('Понадобится подтвердить polkit.');
}

// The install or update confirmation's points.
export function installPoints(status: StreamingStatus, runningAsShell: boolean): Point[] {
  const points: Point[] = [fixed('Скачаю официальный Debian-пакет с GitHub (LizardByte) и сверю sha256.')];
  if (status.installed) {
    points.push(
      {
        before: fixed('Сначала сохраню конфиг Sunshine (включая спаренные устройства) в папку бэкапов, '),
        code: keptFolder,
        after: '.',
      },
      fixed('Служба перезапустится — активный стрим прервётся.'),
    );
  } else if (status.configExists) {
    points.push(
      {
        before: fixed('На диске остался конфиг прошлой установки Sunshine — сохраню его в '),
        code: keptFolder,
        after: fixed(', логин и спаренные устройства не трону.'),
      },
      fixed('Список игр Sunshine заменю библиотекой Velmorant.'),
    );
  } else {
    points.push(
      fixed(
        'Задам логин веб-панели (сгенерирую пароль и сохраню его зашифрованным) — нужен для подключения Moonlight отсюда.',
      ),
      fixed('Сразу зарегистрирую игры библиотеки в Sunshine.'),
    );
  }
  points.push(elevationNote(runningAsShell));
  return points;
}

export function restartPoints(runningAsShell: boolean): Point[] {
  return [
    fixed('Служба остановится и запустится заново; зависшие процессы Sunshine будут завершены. Настройки не меняются.'),
    fixed('Активный стрим прервётся — переподключись в Moonlight.'),
    elevationNote(runningAsShell),
  ];
}

export function resetPoints(runningAsShell: boolean): Point[] {
  return [
    fixed('Текущий логин и пароль веб-панели Sunshine перестанут работать; новый сгенерирую и сохраню.'),
    { before: fixed('Спаренные устройства останутся. Перед сменой сохраню конфиг в '), code: keptFolder, after: '.' },
    elevationNote(runningAsShell),
  ];
}

export function gamepadPoints(label: string): Point[] {
  return [
    fixed`Игры на этом ПК будут видеть геймпад Moonlight как ${label}.`,
    fixed('Sunshine перезапустится — активный стрим прервётся; переподключись в Moonlight.'),
    { before: fixed('sunshine.conf сохраню в '), code: keptFolder, after: fixed('. polkit не нужен.') },
  ];
}

// The selection after the pending list changed (not while pairing): none for
// an empty list; the first request when none or a vanished one was selected,
// with its name as the device name and the PIN cleared; else unchanged.
export function nextSelection(
  list: PendingPairing[],
  selected: string | null,
): { selected: string | null; reset: PendingPairing | null } {
  if (list.length === 0) return { selected: null, reset: null };
  if (selected === null || !list.some((p) => p.id === selected)) return { selected: list[0].id, reset: list[0] };
  return { selected, reset: null };
}

// The requests on screen: the list, but while pairing a record that left the
// list stays alone on screen until the call answers.
export function shownRequests(
  list: PendingPairing[],
  pairing: boolean,
  record: PendingPairing | null,
): PendingPairing[] {
  if (pairing && record && !list.some((p) => p.id === record.id)) return [record];
  return list;
}

export function lastLine(s: StreamingStatus): string {
  if (s.checkError) return fixed('Проверка обновлений не удалась: ') + s.checkError;
  if (s.checkedAt) return fixed`Последний релиз ${s.latest || '?'}, проверено ${formatDateTime(s.checkedAt)}`;
  return fixed('Обновления ещё не проверялись');
}
