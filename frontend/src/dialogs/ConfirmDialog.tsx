// A yes-or-no question any code can await. The confirm button has the focus,
// so Enter confirms; cancel, Escape and a backdrop click answer false. The
// controller answers it too: left and up go to cancel, right and down to
// confirm, A presses the focused button, B and Back cancel. While it is open
// it counts in the open-dialog count, as a choice dialog does, so the screens
// beneath leave the controller alone; the count goes down in a task queued
// after the answer, so the press that answered does not reach them.
//
//   if (!(await confirmDialog({ title, body, confirmLabel: 'Удалить', variant: 'danger' }))) return;

import type { ComponentChildren } from 'preact';
import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import { createThrottle } from '../controller/bus';
import { markFocus } from '../controller/focusWalker';
import { fixed } from '../i18n/language';
import { clampChoice, withPageDeps, type ChoiceDeps } from './ChoiceDialog';
import { Modal } from './Modal';
import { mountDialog } from './mount';
import { choiceDialogClosed, choiceDialogOpened } from './openCount';

export interface ConfirmOptions {
  title: string;
  // A text (its line breaks kept) or markup such as a list.
  body: ComponentChildren;
  confirmLabel?: string;
  cancelLabel?: string;
  variant?: 'danger';
}

// The buttons in footer order; the answer each gives.
const answers = [false, true] as const;
const confirmIndex = 1;

function Confirm({
  opts,
  deps,
  answer,
}: {
  opts: ConfirmOptions;
  deps: Required<ChoiceDeps>;
  answer: (v: boolean) => void;
}) {
  const buttons = useRef<(HTMLButtonElement | null)[]>([null, null]);
  // The focused button, kept in step with the keyboard focus (Tab, a click).
  const [state] = useState(() => ({ index: confirmIndex, throttle: createThrottle(100, deps.now) }));

  // Listening from the moment the dialog is in the document: a press that
  // comes right after it appeared reaches it, not the page underneath.
  useLayoutEffect(() => {
    const focusAt = (i: number) => {
      state.index = i;
      const el = buttons.current[i];
      if (el) markFocus(el);
    };
    focusAt(confirmIndex);
    const move = (delta: number) => {
      if (!state.throttle()) return;
      const next = clampChoice(state.index, delta, answers.length);
      if (next === state.index) return;
      focusAt(next);
      deps.sounds.play('move');
    };
    const offNav = deps.bus.onNav((dir) => move(dir === 'left' || dir === 'up' ? -1 : 1));
    const offButton = deps.bus.onButton((button) => {
      if (button === 'a') {
        deps.sounds.play('select');
        answer(answers[state.index]);
      } else if (button === 'b' || button === 'back') {
        deps.sounds.play('back');
        answer(false);
      }
    });
    return () => {
      offNav();
      offButton();
    };
  }, []);

  const button = (i: number, cls: string, label: string) => (
    <button
      ref={(el) => void (buttons.current[i] = el)}
      class={cls}
      data-answer={answers[i] ? 'confirm' : 'cancel'}
      onFocus={(e) => {
        state.index = i;
        if ((e.currentTarget as HTMLElement).getAttribute('data-vt-focused') !== 'true')
          markFocus(e.currentTarget as HTMLElement);
      }}
      onClick={() => answer(answers[i])}
    >
      {label}
    </button>
  );

  return (
    <Modal
      open
      title={opts.title}
      onClose={() => answer(false)}
      footer={
        <>
          {button(0, 'btn', opts.cancelLabel ?? fixed('Отмена'))}
          {button(
            confirmIndex,
            `btn btn-primary${opts.variant === 'danger' ? ' btn-danger' : ''}`,
            opts.confirmLabel ?? 'OK',
          )}
        </>
      }
    >
      <div class="vt-pre-line">{opts.body}</div>
    </Modal>
  );
}

export function confirmDialog(opts: ConfirmOptions, deps: ChoiceDeps = {}): Promise<boolean> {
  const full = withPageDeps(deps);
  choiceDialogOpened();
  return mountDialog<boolean>((answer) => <Confirm opts={opts} deps={full} answer={answer} />).then((yes) => {
    setTimeout(choiceDialogClosed, 0);
    return yes;
  });
}
