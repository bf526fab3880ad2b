// Helpers for tests that answer the page's dialogs through the document, as a
// user would.

import { flush } from './fakeBridge';

// The open choice dialogs' titles, oldest first.
export function choiceTitles(): string[] {
  return [...document.querySelectorAll('[data-testid="choice-dialog"] .vt-modal-title')].map(
    (el) => el.textContent ?? '',
  );
}

// Waits for a choice dialog and clicks its option `key`.
export async function answerChoice(key: string): Promise<void> {
  for (let i = 0; i < 20; i++) {
    const button = document.querySelector<HTMLButtonElement>(`[data-testid="choice-dialog"] [data-choice="${key}"]`);
    if (button) {
      button.click();
      await flush();
      return;
    }
    await flush();
  }
  throw new Error(`no choice dialog offers "${key}"; open: ${JSON.stringify(choiceTitles())}`);
}

// Waits for a confirmation dialog and answers it.
export async function answerConfirm(yes: boolean): Promise<void> {
  for (let i = 0; i < 20; i++) {
    const button = document.querySelector<HTMLButtonElement>(
      `.vt-modal-panel [data-answer="${yes ? 'confirm' : 'cancel'}"]`,
    );
    if (button) {
      button.click();
      await flush();
      return;
    }
    await flush();
  }
  throw new Error('no confirmation dialog is open');
}
