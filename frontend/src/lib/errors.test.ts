import { describe, expect, it } from 'vitest';
import { errorText } from './errors';

describe('errors from below', () => {
  it.each([
    ['PulseAudio: Connection refused', 'Звуковой сервер не отвечает. PulseAudio: Connection refused'],
    ['BlueZ not available: no system bus', 'Служба Bluetooth (BlueZ) недоступна. BlueZ not available: no system bus'],
    [
      'start nvidia-settings: No such file or directory',
      'Панель настроек NVIDIA не установлена. start nvidia-settings: No such file or directory',
    ],
    // The same command as the fallback is told once.
    [
      'file manager: xdg-open /home/me/B: no method available; fallback: xdg-open /home/me/B: no method available',
      'Не удалось открыть папку: файловый менеджер не запустился. file manager: xdg-open /home/me/B: no method available',
    ],
    // A different fallback keeps both.
    [
      'file manager: no file manager; fallback: xdg-open missing',
      'Не удалось открыть папку: файловый менеджер не запустился. file manager: no file manager; fallback: xdg-open missing',
    ],
    // The program's own texts and unknown details stay as they are.
    ['источник и назначение совпадают', 'источник и назначение совпадают'],
    ['access denied', 'access denied'],
    ['monitors: no X display', 'monitors: no X display'],
  ])('%s', (raw, shown) => {
    expect(errorText(new Error(raw))).toBe(shown);
    expect(errorText(raw)).toBe(shown);
  });
});
