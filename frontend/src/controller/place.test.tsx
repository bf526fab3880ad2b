// @vitest-environment happy-dom
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it } from 'vitest';
import { AudioPicker } from '../console/AudioPicker';
import { PickerForm } from '../console/Picker';
import { choiceDialog } from '../dialogs/ChoiceDialog';
import { confirmDialog } from '../dialogs/ConfirmDialog';
import { Modal } from '../dialogs/Modal';
import { typeFolder } from '../dialogs/TypedFolderDialog';
import { createFakeBridge, flush } from '../testing/fakeBridge';
import { createPageStores, StoresContext } from '../stores/page';
import { createControllerBus } from './bus';
import { markFocus } from './focusWalker';
import { comeBack, PlaceTrail, stepAside, useStepAside, type Place } from './place';

afterEach(async () => {
  render(null, document.body);
  document.body.innerHTML = '';
  // The answered dialogs leave the open-dialog count in the next task.
  await new Promise((r) => setTimeout(r, 0));
});

// A scrolled page area of twenty buttons, the mark on the twelfth.
function page() {
  const area = document.createElement('div');
  area.style.overflowY = 'auto';
  area.style.height = '100px';
  for (let i = 0; i < 20; i++) {
    const b = document.createElement('button');
    b.textContent = `b${i}`;
    b.style.height = '40px';
    b.style.display = 'block';
    area.appendChild(b);
  }
  document.body.appendChild(area);
  Object.defineProperty(area, 'scrollHeight', { configurable: true, value: 800 });
  Object.defineProperty(area, 'clientHeight', { configurable: true, value: 100 });
  const opener = area.children[11] as HTMLButtonElement;
  markFocus(opener);
  area.scrollTop = 300;
  return { area, opener };
}
const marked = () => document.querySelector('[data-vt-focused="true"]');
const escape = () =>
  act(async () => void window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', cancelable: true })));

function quiet() {
  const fake = createFakeBridge({ GetControllerKind: () => '', ListAudioDevices: () => [] });
  return { fake, deps: { bus: createControllerBus(fake.App, fake.on), sounds: { play: () => {} } } };
}

// B on the pad, then the dialog's answer.
const padB = async (q: ReturnType<typeof quiet>, answer?: Promise<unknown>) => {
  await act(async () => q.fake.emit('controller:button', { button: 'b' }));
  return answer;
};

// Each opener of a child over a page: it opens the child, and `close` ends
// it the way the user does (B on the pad, Escape on the keyboard).
type Opener = (q: ReturnType<typeof quiet>) => Promise<{ close: () => Promise<unknown> }>;
const openers: [string, Opener][] = [
  [
    'a confirmation, B',
    async (q) => {
      let answer!: Promise<boolean>;
      await act(async () => void (answer = confirmDialog({ title: 'T', body: 'x' }, q.deps)));
      return { close: () => padB(q, answer) };
    },
  ],
  [
    'a choice, Escape',
    async (q) => {
      let answer!: Promise<string | null>;
      await act(
        async () =>
          void (answer = choiceDialog(
            { title: 'T', options: [{ key: 'a', label: 'A' }] },
            { ...q.deps, now: () => 0 },
          )),
      );
      return { close: async () => (await escape(), answer) };
    },
  ],
  [
    'the typed folder, Escape',
    async () => {
      let answer!: Promise<string>;
      await act(async () => void (answer = typeFolder({ CheckTypedFolder: async (t: string) => t }, 'T')));
      return { close: async () => (await escape(), answer) };
    },
  ],
  [
    'the typed folder, B',
    async (q) => {
      let answer!: Promise<string>;
      await act(async () => void (answer = typeFolder({ CheckTypedFolder: async (t: string) => t }, 'T', q.deps.bus)));
      return { close: () => padB(q, answer) };
    },
  ],
  [
    'a dialog with the pad, B',
    async (q) => {
      const root = document.createElement('div');
      document.body.appendChild(root);
      const show = (open: boolean) =>
        render(
          <Modal open={open} onClose={() => show(false)} pad={q.deps.bus}>
            <button>inside</button>
          </Modal>,
          root,
        );
      await act(async () => show(true));
      return { close: () => padB(q) };
    },
  ],
  [
    'a picker in its dialog form, Escape',
    async (q) => {
      const root = document.createElement('div');
      document.body.appendChild(root);
      const show = (open: boolean) =>
        render(
          <StoresContext.Provider value={createPageStores(q.fake.App, q.fake.on)}>
            <PickerForm.Provider value="dialog">
              {open ? <AudioPicker onClose={() => show(false)} /> : null}
            </PickerForm.Provider>
          </StoresContext.Provider>,
          root,
        );
      await act(async () => show(true));
      await act(async () => void (await flush(10)));
      return { close: escape };
    },
  ],
];

describe('a child closed gives the place back to the control that opened it', () => {
  it.each(openers)('%s', async (_name, open) => {
    const { area, opener } = page();
    const child = await open(quiet());
    // The user walks inside the child.
    markFocus(document.querySelector<HTMLElement>('[role="dialog"] button')!);
    expect(marked()).not.toBe(opener);
    // The page underneath drew itself anew meanwhile and lost its scroll.
    area.scrollTop = 0;
    await child.close();
    expect(document.activeElement).toBe(opener);
    expect(marked()).toBe(opener);
    expect(area.scrollTop).toBe(300);
  });

  it('a control busy while its dialog is open takes the focus back once it is enabled', async () => {
    const { opener } = page();
    opener.disabled = true;
    opener.blur();
    const child = await openers[2][1](quiet());
    await child.close();
    expect(document.activeElement).not.toBe(opener);
    opener.disabled = false;
    await act(async () => void (await flush(1)));
    expect(document.activeElement).toBe(opener);
    expect(marked()).toBe(opener);
  });

  it('a control still busy leaves the focus where the user put it meanwhile', async () => {
    const { area, opener } = page();
    opener.disabled = true;
    opener.blur();
    const child = await openers[2][1](quiet());
    await child.close();
    const other = area.children[3] as HTMLButtonElement;
    other.focus();
    opener.disabled = false;
    await act(async () => void (await flush(1)));
    expect(document.activeElement).toBe(other);
  });

  it('a control drawn anew while the dialog was open: the one now at its place', async () => {
    const { area, opener } = page();
    const child = await openers[0][1](quiet());
    const fresh = document.createElement('button');
    fresh.textContent = 'b11 again';
    area.replaceChild(fresh, opener);
    await child.close();
    expect(document.activeElement).toBe(fresh);
    expect(marked()).toBe(fresh);
  });
});

// A screen that steps aside as the shell's overlays do: its place is where
// its "selected" says.
function Screen({ name, at, seen }: { name: string; at: { index: number }; seen: (p: Place | null) => void }) {
  seen(useStepAside(name, () => ({ index: at.index, scrollTop: at.index * 10 })));
  return null;
}

describe('a screen that steps aside for its child', () => {
  const show = (name: string, at: { index: number }) => {
    const got: (Place | null)[] = [];
    render(<Screen name={name} at={at} seen={(p) => got.push(p)} />, document.body);
    return got;
  };

  it.each([
    ['comes back to the kept place', true, { index: 4, scrollTop: 40 }],
    ['starts afresh when shown again for another reason', false, null],
  ])('%s', (_name, back, want) => {
    const at = { index: 1 };
    show('menu', at);
    at.index = 4;
    stepAside('menu');
    render(null, document.body);
    if (back) comeBack('menu');
    expect(show('menu', { index: 0 })[0]).toEqual(want);
    render(null, document.body);
    // The place is given once.
    comeBack('menu');
    expect(show('menu', { index: 0 })[0]).toBeNull();
  });

  it('keeps nothing for a screen without a place and for another screen', () => {
    show('menu', { index: -1 });
    stepAside('menu');
    stepAside('other');
    render(null, document.body);
    comeBack('menu');
    comeBack('other');
    expect(show('menu', { index: 0 })[0]).toBeNull();
    expect(show('other', { index: 0 })[0]).toBeNull();
  });
});

describe('places of sub-screens', () => {
  it('back to a level passed through gives its place and forgets the deeper ones', () => {
    const trail = new PlaceTrail();
    trail.enter('list', { index: 7, scrollTop: 120 });
    trail.enter('actions', { index: 1, scrollTop: 0 });
    trail.enter('pick', { index: 2, scrollTop: 30 });
    expect(trail.back('actions')).toEqual({ index: 1, scrollTop: 0 });
    expect(trail.back('pick')).toBeNull();
    trail.enter('actions', { index: 0, scrollTop: 0 });
    expect(trail.back('list')).toEqual({ index: 7, scrollTop: 120 });
    expect(trail.back('actions')).toBeNull();
    expect(trail.back('list')).toBeNull();
  });
});
