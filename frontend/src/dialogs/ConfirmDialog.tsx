// A yes-or-no question any code can await. The confirm button has the focus,
// so Enter confirms; cancel, Escape and a backdrop click answer false. It does
// not listen to the controller and does not count as an open choice dialog.

import { useEffect, useRef } from 'preact/hooks';
import { fixed } from '../i18n/language';
import { Modal } from './Modal';
import { mountDialog } from './mount';

export interface ConfirmOptions {
  title: string;
  body: string;
  confirmLabel?: string;
  cancelLabel?: string;
  variant?: 'danger';
}

function Confirm({ opts, answer }: { opts: ConfirmOptions; answer: (v: boolean) => void }) {
  const confirm = useRef<HTMLButtonElement>(null);
  useEffect(() => confirm.current?.focus(), []);
  return (
    <Modal
      open
      title={opts.title}
      onClose={() => answer(false)}
      footer={
        <>
          <button class="btn" data-answer="cancel" onClick={() => answer(false)}>
            {opts.cancelLabel ?? fixed('Отмена')}
          </button>
          <button
            ref={confirm}
            class={`btn btn-primary${opts.variant === 'danger' ? ' btn-danger' : ''}`}
            data-answer="confirm"
            onClick={() => answer(true)}
          >
            {opts.confirmLabel ?? 'OK'}
          </button>
        </>
      }
    >
      <div class="vt-pre-line">{opts.body}</div>
    </Modal>
  );
}

export function confirmDialog(opts: ConfirmOptions): Promise<boolean> {
  return mountDialog<boolean>((answer) => <Confirm opts={opts} answer={answer} />);
}
