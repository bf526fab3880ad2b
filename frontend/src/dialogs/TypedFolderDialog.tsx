// Where no folder dialog can open (the page in a browser, the program without
// a window), the folder is typed instead. The program checks the text as the
// dialog's answer would be (an existing folder, given back in the Windows
// form); its refusal stays in the dialog until the user types another folder
// or cancels.

import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import type { ControllerBus } from '../controller/bus';
import type { Operations } from '../operations';
import { Modal } from './Modal';
import { mountDialog } from './mount';
import { fixed } from '../i18n/language';
import { errorText } from '../lib/errors';

// The refusal of a folder dialog that cannot open without a window.
export const noFolderDialog = 'folder dialog is not available without a window';

function TypedFolder({
  title,
  check,
  answer,
  pad,
}: {
  title: string;
  check: (typed: string) => Promise<string>;
  answer: (path: string) => void;
  pad?: ControllerBus;
}) {
  const [text, setText] = useState('');
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  const input = useRef<HTMLInputElement>(null);
  // The field takes the focus as the dialog appears (after the dialog's own
  // focus handling), so what the user types lands in it.
  useLayoutEffect(() => input.current?.focus(), []);
  const submit = async () => {
    if (busy) return;
    setBusy(true);
    try {
      answer(await check(text));
    } catch (err) {
      setError(errorText(err));
      input.current?.focus();
    } finally {
      setBusy(false);
    }
  };
  return (
    <Modal
      open
      title={title}
      onClose={() => answer('')}
      pad={pad}
      footer={
        <div class="settings-row">
          <button class="btn" data-action="cancel" onClick={() => answer('')}>
            {fixed('Отмена')}
          </button>
          <button class="btn btn-primary" data-action="use-folder" disabled={busy} onClick={submit}>
            {fixed('Выбрать')}
          </button>
        </div>
      }
    >
      <div data-testid="typed-folder">
        <p class="text-muted">
          {fixed('Окна выбора папки здесь нет — введите полный путь к папке (например, /home/me/Backups).')}
        </p>
        <input
          ref={input}
          class="input grow"
          data-testid="typed-folder-path"
          value={text}
          onInput={(e) => setText((e.target as HTMLInputElement).value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') void submit();
          }}
        />
        {error ? (
          <div class="text-red" role="alert" data-testid="typed-folder-error">
            {error}
          </div>
        ) : null}
      </div>
    </Modal>
  );
}

// Asks for a typed folder; "" when the user cancelled. Given the screen's
// controller bus (`pad`), B on the pad cancels too and the screen beneath
// leaves the pad to the dialog.
export function typeFolder(
  app: Pick<Operations, 'CheckTypedFolder'>,
  title: string,
  pad?: ControllerBus,
): Promise<string> {
  return mountDialog<string>((answer) => (
    <TypedFolder title={title} check={(typed) => app.CheckTypedFolder(typed)} answer={answer} pad={pad} />
  ));
}

// The folder dialog, or the typed folder where no folder dialog can open:
// every control that asks for a folder goes through this. "" when the user
// cancelled; other failures of the dialog are thrown.
export async function askFolder(
  app: Pick<Operations, 'PickFolder' | 'CheckTypedFolder'>,
  title: string,
  pad?: ControllerBus,
): Promise<string> {
  try {
    const path = await app.PickFolder(title);
    return typeof path === 'string' ? path : '';
  } catch (err) {
    if (errorText(err) === noFolderDialog) return typeFolder(app, title, pad);
    throw err;
  }
}
