// @vitest-environment happy-dom
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { openChoiceDialogs } from '../dialogs/openCount';
import { createFakeBridge } from '../testing/fakeBridge';
import { mountInStores, testContainer } from '../testing/mountPage';
import { JobDialog, lineTone, type Job } from './JobDialog';

describe('job log lines', () => {
  it.each([
    ['ОШИБКА: нет сети', 'error'],
    ['шаг 2 — ВНИМАНИЕ: драйвер', 'error'],
    ['✅ установлено', 'ok'],
    ['Запускаю…', ''],
  ])('line %j is %j', (line, tone) => expect(lineTone(line)).toBe(tone));
});

const view = testContainer();
afterEach(() => vi.useRealTimers());

describe('job log and the pad', () => {
  it.each([
    [true, 'a', false],
    [true, 'b', false],
    [true, 'back', false],
    [false, 'a', true],
    [false, 'b', true],
    [false, 'back', true],
    [false, 'y', false],
  ])('running %s, %s closes it: %s', async (running, button, closes) => {
    vi.useFakeTimers();
    const fake = createFakeBridge({ GetControllerKind: () => '' });
    const closed = vi.fn();
    const job: Job = { title: 'Sunshine — установка', lines: ['Запускаю…'], running, outcome: null };
    const before = openChoiceDialogs();
    await mountInStores(view.el, fake, <JobDialog job={job} minHeight="8rem" onClose={closed} />);
    expect(openChoiceDialogs()).toBe(before + 1);
    await act(async () => fake.emit('controller:button', { button }));
    expect(closed).toHaveBeenCalledTimes(closes ? 1 : 0);
  });

  it('leaves the open-dialog count after the press that closed it', async () => {
    vi.useFakeTimers();
    const fake = createFakeBridge({ GetControllerKind: () => '' });
    const before = openChoiceDialogs();
    await mountInStores(
      view.el,
      fake,
      <JobDialog job={{ title: 't', lines: [], running: false, outcome: 'ok' }} minHeight="8rem" onClose={() => {}} />,
    );
    await act(async () => render(null, view.el));
    expect(openChoiceDialogs()).toBe(before + 1);
    await act(async () => void vi.runAllTimers());
    expect(openChoiceDialogs()).toBe(before);
  });
});
