// @vitest-environment happy-dom
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createControllerBus } from '../controller/bus';
import { createFakeBridge, flush } from '../testing/fakeBridge';
import { choiceDialog } from './ChoiceDialog';
import { confirmDialog } from './ConfirmDialog';
import { openChoiceDialogs } from './openCount';

afterEach(() => {
  document.body.innerHTML = '';
  vi.useRealTimers();
});

const options = [
  { key: 'one', label: 'One' },
  { key: 'two', label: 'Two', variant: 'danger' as const },
  { key: 'three', label: 'Three' },
];

async function open(defaultKey?: string) {
  const fake = createFakeBridge();
  let now = 0;
  const sounds: string[] = [];
  const deps = { bus: createControllerBus(fake.App, fake.on), sounds: { play: (n: string) => sounds.push(n) }, now: () => now };
  let answer!: Promise<string | null>;
  await act(async () => {
    answer = choiceDialog({ title: 'Q', options, defaultKey }, deps);
  });
  const focused = () => document.querySelector('[data-choice][data-focused="true"]')?.getAttribute('data-choice');
  const at = (ms: number) => (now = ms);
  const pad = async (event: string, payload: object) => act(async () => fake.emit(event, payload));
  const key = async (k: string, shiftKey = false) =>
    act(async () => void window.dispatchEvent(new KeyboardEvent('keydown', { key: k, shiftKey, cancelable: true })));
  return { fake, answer, focused, at, pad, key, sounds };
}

describe('choice dialog', () => {
  it.each([
    ['two', 'two'],
    ['missing', 'one'],
    [undefined, 'one'],
  ])('with default key %s starts on %s', async (defaultKey, want) => {
    const d = await open(defaultKey);
    expect(d.focused()).toBe(want);
  });

  it('drops a move less than 100 ms after the last accepted one, and clamps at the ends', async () => {
    const d = await open('one');
    d.at(1000);
    await d.pad('controller:nav', { dir: 'right' });
    d.at(1050);
    await d.pad('controller:nav', { dir: 'down' });
    expect(d.focused()).toBe('two');
    d.at(1200);
    await d.pad('controller:nav', { dir: 'down' });
    expect(d.focused()).toBe('three');
    d.at(1400);
    await d.pad('controller:nav', { dir: 'right' });
    expect(d.focused()).toBe('three');
    expect(d.sounds).toEqual(['move', 'move']);
  });

  it('walks with the keyboard keys and keeps them from the page underneath', async () => {
    const d = await open('one');
    const seen: string[] = [];
    const page = (e: KeyboardEvent) => seen.push(e.key);
    window.addEventListener('keydown', page);
    try {
      for (const [k, shift, want, t] of [
        ['Tab', false, 'two', 0],
        ['ArrowRight', false, 'three', 200],
        ['Tab', true, 'two', 400],
        ['ArrowUp', false, 'one', 600],
      ] as const) {
        d.at(1000 + t);
        await d.key(k, shift);
        expect(d.focused(), k).toBe(want);
      }
      await d.key('Enter');
      expect(await d.answer).toBe('one');
      expect(seen).toEqual([]);
    } finally {
      window.removeEventListener('keydown', page);
    }
  });

  it('answers A with the focused key, and stays counted open until the next task', async () => {
    vi.useFakeTimers();
    const d = await open('two');
    const before = openChoiceDialogs();
    await d.pad('controller:button', { button: 'a' });
    expect(await d.answer).toBe('two');
    // The same press must not also reach a page that checks the count now.
    expect(openChoiceDialogs()).toBe(before);
    await act(async () => void vi.advanceTimersByTime(0));
    expect(openChoiceDialogs()).toBe(before - 1);
    expect(document.querySelector('[data-testid="choice-dialog"]')).toBeNull();
  });

  it.each([
    ['B', (d: Awaited<ReturnType<typeof open>>) => d.pad('controller:button', { button: 'b' })],
    ['Back', (d: Awaited<ReturnType<typeof open>>) => d.pad('controller:button', { button: 'back' })],
    ['Escape', (d: Awaited<ReturnType<typeof open>>) => d.key('Escape')],
    [
      'a backdrop click',
      async () => act(async () => (document.querySelector('[data-testid="choice-dialog"]') as HTMLElement).click()),
    ],
  ])('%s dismisses with null and the back sound; only the first answer counts', async (_what, dismiss) => {
    const d = await open('one');
    await dismiss(d);
    await d.pad('controller:button', { button: 'a' });
    expect(await d.answer).toBeNull();
    expect(d.sounds).toEqual(['back']);
  });
});

describe('confirm dialog', () => {
  it('answers false on Escape and gives the page its scrolling back', async () => {
    document.body.style.overflow = 'auto';
    let answer!: Promise<boolean>;
    await act(async () => {
      answer = confirmDialog({ title: 'Удалить?', body: 'line 1\nline 2', variant: 'danger' });
    });
    expect(document.body.style.overflow).toBe('hidden');
    expect(document.activeElement?.getAttribute('data-answer')).toBe('confirm');
    expect(document.querySelector('[data-answer="confirm"]')?.className).toContain('btn-danger');
    expect(document.querySelector('[data-answer="cancel"]')?.textContent).toBe('Отмена');
    await act(async () => void window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })));
    expect(await answer).toBe(false);
    await flush();
    expect(document.body.style.overflow).toBe('auto');
  });

  it('answers true on confirm', async () => {
    let answer!: Promise<boolean>;
    await act(async () => {
      answer = confirmDialog({ title: 'Q', body: 'B', confirmLabel: 'Да' });
    });
    await act(async () => (document.querySelector('[data-answer="confirm"]') as HTMLButtonElement).click());
    expect(await answer).toBe(true);
    expect(document.querySelector('.vt-modal-backdrop')).toBeNull();
  });
});
