import { fixed } from '../i18n/language';

// What the user is told before the detail of an error that comes from a
// system service or a helper program: the detail itself is English, from
// below, and stays after the sentence for a bug report.
const leads: [prefix: string, lead: string][] = [
  ['PulseAudio', fixed('Звуковой сервер не отвечает.')],
  ['BlueZ not available', fixed('Служба Bluetooth (BlueZ) недоступна.')],
  ['start nvidia-settings', fixed('Панель настроек NVIDIA не установлена.')],
  ['file manager:', fixed('Не удалось открыть папку: файловый менеджер не запустился.')],
];

// "file manager: X; fallback: X" when the fallback was the same command.
const sameFallback = /^(file manager: )(.*); fallback: \2$/su;

// The text of a rejected bound call: a known failure from below gets its
// Russian sentence first, the program's own detail after it unchanged.
export function errorText(err: unknown): string {
  const raw = (err instanceof Error ? err.message : String(err)).replace(sameFallback, '$1$2');
  const known = leads.find(([prefix]) => raw.startsWith(prefix));
  return known ? `${known[1]} ${raw}` : raw;
}
