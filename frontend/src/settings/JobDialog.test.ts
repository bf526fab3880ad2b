import { describe, expect, it } from 'vitest';
import { lineTone } from './JobDialog';

describe('job log lines', () => {
  it.each([
    ['ОШИБКА: нет сети', 'error'],
    ['шаг 2 — ВНИМАНИЕ: драйвер', 'error'],
    ['✅ установлено', 'ok'],
    ['Запускаю…', ''],
  ])('line %j is %j', (line, tone) => expect(lineTone(line)).toBe(tone));
});
