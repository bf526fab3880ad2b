// A question with several answers that works with the controller and the
// keyboard. While it is open it counts in the open-dialog count, and pages
// leave controller and keyboard input alone; the count goes down in a task
// queued after the answer, so the press that answered does not reach the page
// underneath. The navigation keys are taken on the window in the capturing
// phase, so no screen underneath sees them.
//
//   const key = await choiceDialog({ title, body, options: [{ key: 'ok', label: 'Понятно' }] });

import type { ComponentChildren } from 'preact';
import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import type { ControllerBus } from '../controller/bus';
import { createThrottle } from '../controller/bus';
import { pageControllerBus } from '../controller/pageBus';
import { fixed } from '../i18n/language';
import { soundEngine } from '../sound';
import { useDialogFocus } from './dialogFocus';
import { mountDialog } from './mount';
import { choiceDialogClosed, choiceDialogOpened } from './openCount';

export interface ChoiceOption {
  key: string;
  label: string;
  variant?: 'danger';
}

export interface ChoiceOptions {
  title: ComponentChildren;
  body?: ComponentChildren;
  options: ChoiceOption[];
  defaultKey?: string;
  // For a dialog that opens by itself, over whatever the user is doing: for
  // this long after it appeared (on the deps' clock) no key or button acts
  // on it, so a press meant for something else never answers it.
  settleMs?: number;
}

export interface ChoiceDeps {
  bus?: ControllerBus;
  sounds?: { play(name: 'move' | 'select' | 'back'): void };
  now?: () => number;
}

const takenKeys = new Set(['ArrowLeft', 'ArrowUp', 'ArrowRight', 'ArrowDown', 'Enter', 'Escape', 'Tab']);

// The open choice dialogs, oldest first: only the last one hears the keys and
// the pad, so one press never answers two of them.
const openChoices: object[] = [];

// The focused option after a move of `delta`, clamped to the list.
export function clampChoice(index: number, delta: number, count: number): number {
  return Math.min(count - 1, Math.max(0, index + delta));
}

function Choice({
  opts,
  deps,
  answer,
}: {
  opts: ChoiceOptions;
  deps: Required<ChoiceDeps>;
  answer: (key: string | null) => void;
}) {
  const start = Math.max(
    0,
    opts.options.findIndex((o) => o.key === opts.defaultKey),
  );
  const [focused, setFocused] = useState(start);
  const [state] = useState(() => ({ index: start, throttle: createThrottle(100, deps.now) }));
  state.index = focused;
  // It walks its options with Tab itself; on its answer the focus goes back.
  const panel = useRef<HTMLDivElement>(null);
  useDialogFocus(panel, { takesTab: false });

  // Listening from the moment the dialog is in the document: a press that
  // comes right after it appeared reaches it, not the page underneath.
  useLayoutEffect(() => {
    const me = {};
    openChoices.push(me);
    const openedAt = deps.now();
    const heard = () => openChoices[openChoices.length - 1] === me && deps.now() - openedAt >= (opts.settleMs ?? 0);
    const move = (delta: number) => {
      if (!state.throttle()) return;
      const next = clampChoice(state.index, delta, opts.options.length);
      if (next === state.index) return;
      state.index = next;
      setFocused(next);
      deps.sounds.play('move');
    };
    const choose = () => {
      deps.sounds.play('select');
      answer(opts.options[state.index]?.key ?? null);
    };
    const dismiss = () => {
      deps.sounds.play('back');
      answer(null);
    };
    const onKey = (e: KeyboardEvent) => {
      if (!takenKeys.has(e.key)) return;
      e.preventDefault();
      e.stopPropagation();
      // A key held down since before the dialog appeared repeats into it.
      if (!heard() || (e.repeat && e.key === 'Enter')) return;
      if (e.key === 'Enter') choose();
      else if (e.key === 'Escape') dismiss();
      else if (e.key === 'ArrowLeft' || e.key === 'ArrowUp' || (e.key === 'Tab' && e.shiftKey)) move(-1);
      else move(1);
    };
    window.addEventListener('keydown', onKey, true);
    const offNav = deps.bus.onNav((dir) => heard() && move(dir === 'left' || dir === 'up' ? -1 : 1));
    const offButton = deps.bus.onButton((button) => {
      if (!heard()) return;
      if (button === 'a') choose();
      else if (button === 'b' || button === 'back') dismiss();
    });
    return () => {
      openChoices.splice(openChoices.indexOf(me), 1);
      window.removeEventListener('keydown', onKey, true);
      offNav();
      offButton();
    };
  }, []);

  return (
    <div
      class="vt-choice-backdrop"
      data-testid="choice-dialog"
      onClick={(e) => {
        if (e.target !== e.currentTarget) return;
        deps.sounds.play('back');
        answer(null);
      }}
    >
      <div ref={panel} class="vt-modal-panel vt-choice-panel" role="dialog">
        <div class="vt-modal-title">{opts.title}</div>
        {opts.body != null ? <div class="vt-choice-body">{opts.body}</div> : null}
        <div class="vt-choice-options">
          {opts.options.map((o, i) => (
            <button
              key={o.key}
              class={`btn${i === focused ? ` btn-primary vt-choice-focused${o.variant === 'danger' ? ' btn-danger' : ''}` : ''}`}
              data-choice={o.key}
              data-focused={i === focused ? 'true' : undefined}
              onMouseEnter={() => {
                state.index = i;
                setFocused(i);
              }}
              onClick={() => {
                deps.sounds.play('select');
                answer(o.key);
              }}
            >
              {o.label}
            </button>
          ))}
        </div>
      </div>
    </div>
  );
}

// `deps` with the page's controller bus, sounds and clock where it names none.
export function withPageDeps(deps: ChoiceDeps): Required<ChoiceDeps> {
  return {
    bus: deps.bus ?? pageControllerBus,
    sounds: deps.sounds ?? soundEngine,
    now: deps.now ?? (() => performance.now()),
  };
}

export function choiceDialog(opts: ChoiceOptions, deps: ChoiceDeps = {}): Promise<string | null> {
  const full = withPageDeps(deps);
  choiceDialogOpened();
  return mountDialog<string | null>((answer) => <Choice opts={opts} deps={full} answer={answer} />).then((key) => {
    setTimeout(choiceDialogClosed, 0);
    return key;
  });
}

// A one-button notice: the title, the text with its line breaks kept, "Понятно".
export function notice(title: string, text: string, deps: ChoiceDeps = {}): Promise<void> {
  return choiceDialog(
    {
      title,
      body: <div class="vt-pre-line">{text}</div>,
      options: [{ key: 'ok', label: fixed('Понятно') }],
    },
    deps,
  ).then(() => undefined);
}
