// How many controller-aware dialogs (choice dialogs and confirmations) are
// open. Pages and overlays leave controller and keyboard input alone while it
// is above 0.

let open = 0;

export function openChoiceDialogs(): number {
  return open;
}

export function choiceDialogOpened(): void {
  open++;
}

export function choiceDialogClosed(): void {
  if (open > 0) open--;
}
