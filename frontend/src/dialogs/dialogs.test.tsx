// @vitest-environment happy-dom
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createControllerBus } from '../controller/bus';
import { createFakeBridge, flush } from '../testing/fakeBridge';
import { choiceDialog } from './ChoiceDialog';
import { confirmDialog } from './ConfirmDialog';
import { Modal } from './Modal';
import { openChoiceDialogs } from './openCount';

afterEach(() => {
  document.body.innerHTML = '';
  vi.useRealTimers();
});

// A controller bus and sounds of the test's own, so a dialog asks the page's
// program nothing.
function quietDeps() {
  const fake = createFakeBridge({ GetControllerKind: () => '' });
  return { bus: createControllerBus(fake.App, fake.on), sounds: { play: () => {} } };
}

const options = [
  { key: 'one', label: 'One' },
  { key: 'two', label: 'Two', variant: 'danger' as const },
  { key: 'three', label: 'Three' },
];

async function open(defaultKey?: string) {
  const fake = createFakeBridge();
  let now = 0;
  const sounds: string[] = [];
  const deps = {
    bus: createControllerBus(fake.App, fake.on),
    sounds: { play: (n: string) => sounds.push(n) },
    now: () => now,
  };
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
      answer = confirmDialog({ title: 'Удалить?', body: 'line 1\nline 2', variant: 'danger' }, quietDeps());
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
      answer = confirmDialog({ title: 'Q', body: 'B', confirmLabel: 'Да' }, quietDeps());
    });
    await act(async () => (document.querySelector('[data-answer="confirm"]') as HTMLButtonElement).click());
    expect(await answer).toBe(true);
    expect(document.querySelector('.vt-modal-backdrop')).toBeNull();
  });
});

describe('confirm dialog and the controller', () => {
  async function ask() {
    const fake = createFakeBridge();
    let now = 0;
    const sounds: string[] = [];
    const deps = {
      bus: createControllerBus(fake.App, fake.on),
      sounds: { play: (n: string) => sounds.push(n) },
      now: () => (now += 200),
    };
    let answer!: Promise<boolean>;
    await act(async () => {
      answer = confirmDialog({ title: 'Удалить?', body: 'B' }, deps);
    });
    const pad = (event: string, payload: object) => act(async () => fake.emit(event, payload));
    const marked = () => document.querySelector('[data-vt-focused="true"]')?.getAttribute('data-answer');
    return { answer, pad, marked, sounds };
  }

  it.each<[string, [string, object][], boolean, string[]]>([
    ['A on the confirm button it starts on', [['controller:button', { button: 'a' }]], true, ['select']],
    [
      'left, then A',
      [
        ['controller:nav', { dir: 'left' }],
        ['controller:button', { button: 'a' }],
      ],
      false,
      ['move', 'select'],
    ],
    [
      'up, right, then A',
      [
        ['controller:nav', { dir: 'up' }],
        ['controller:nav', { dir: 'right' }],
        ['controller:button', { button: 'a' }],
      ],
      true,
      ['move', 'move', 'select'],
    ],
    [
      'right past the last button, then A',
      [
        ['controller:nav', { dir: 'right' }],
        ['controller:button', { button: 'a' }],
      ],
      true,
      ['select'],
    ],
    ['B', [['controller:button', { button: 'b' }]], false, ['back']],
    ['Back', [['controller:button', { button: 'back' }]], false, ['back']],
  ])('%s answers %s', async (_what, inputs, want, sounds) => {
    const d = await ask();
    for (const [event, payload] of inputs) await d.pad(event, payload);
    expect(await d.answer).toBe(want);
    expect(d.sounds).toEqual(sounds);
  });

  it('marks the button the pad is on and gives it the keyboard focus', async () => {
    const d = await ask();
    expect([d.marked(), document.activeElement?.getAttribute('data-answer')]).toEqual(['confirm', 'confirm']);
    await d.pad('controller:nav', { dir: 'left' });
    expect([d.marked(), document.activeElement?.getAttribute('data-answer')]).toEqual(['cancel', 'cancel']);
  });

  it('counts as an open dialog until the task after its answer, so the answering press reaches nothing beneath', async () => {
    vi.useFakeTimers();
    const before = openChoiceDialogs();
    const d = await ask();
    expect(openChoiceDialogs()).toBe(before + 1);
    await d.pad('controller:button', { button: 'b' });
    expect(await d.answer).toBe(false);
    expect(openChoiceDialogs()).toBe(before + 1);
    await act(async () => void vi.advanceTimersByTime(0));
    expect(openChoiceDialogs()).toBe(before);
  });
});

describe('keyboard focus in dialogs', () => {
  const roots: HTMLElement[] = [];
  afterEach(() => {
    for (const root of roots.splice(0)) render(null, root);
  });
  const tab = (shiftKey = false) =>
    act(
      async () => void window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Tab', shiftKey, cancelable: true })),
    );
  const focusedText = () => document.activeElement?.textContent;

  async function page(open: boolean) {
    const container = document.createElement('div');
    document.body.appendChild(container);
    roots.push(container);
    const view = (isOpen: boolean) => (
      <>
        <button>opener</button>
        <Modal open={isOpen} onClose={() => {}} footer={<button>three</button>}>
          <button>one</button>
          <button disabled>off</button>
          <input type="hidden" />
          <button>two</button>
        </Modal>
      </>
    );
    await act(async () => render(view(open), container));
    const opener = container.querySelector('button') as HTMLButtonElement;
    return { container, opener, show: (isOpen: boolean) => act(async () => render(view(isOpen), container)) };
  }

  it("goes round the open dialog's focusable elements with Tab and Shift+Tab, and keeps Tab from the page", async () => {
    const p = await page(false);
    p.opener.focus();
    await p.show(true);
    const seen: string[] = [];
    const listener = (e: KeyboardEvent) => seen.push(e.key);
    window.addEventListener('keydown', listener);
    try {
      const walk: string[] = [];
      for (const back of [false, false, false, false, true, true]) {
        await tab(back);
        walk.push(focusedText() ?? '');
      }
      // From outside the dialog Tab enters it; from its last element, back to its first.
      expect(walk).toEqual(['one', 'two', 'three', 'one', 'three', 'two']);
      expect(seen).toEqual([]);
    } finally {
      window.removeEventListener('keydown', listener);
    }
  });

  it.each([
    ['with its controller mark', true],
    ['without a mark', false],
  ])('gives the focus back to the element that had it, %s, when the dialog closes', async (_what, marked) => {
    const p = await page(false);
    if (marked) p.opener.setAttribute('data-vt-focused', 'true');
    p.opener.focus();
    await p.show(true);
    await tab();
    expect(focusedText()).toBe('one');
    await p.show(false);
    expect(document.activeElement).toBe(p.opener);
    expect(p.opener.getAttribute('data-vt-focused')).toBe(marked ? 'true' : null);
  });

  it('lets only the topmost dialog take Tab', async () => {
    await page(true);
    let answer!: Promise<boolean>;
    await act(async () => {
      answer = confirmDialog({ title: 'Q', body: 'B' }, quietDeps());
    });
    const walk: string[] = [];
    for (let i = 0; i < 3; i++) {
      await tab();
      walk.push(document.activeElement?.getAttribute('data-answer') ?? String(focusedText()));
    }
    expect(walk).toEqual(['cancel', 'confirm', 'cancel']);
    await act(async () => (document.querySelector('[data-answer="cancel"]') as HTMLButtonElement).click());
    expect(await answer).toBe(false);
    await tab();
    expect(focusedText()).toBe('one');
  });
});
