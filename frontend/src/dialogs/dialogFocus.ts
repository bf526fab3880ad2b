// Keyboard focus while a dialog is open: Tab and Shift+Tab go round the
// focusable elements of the topmost open dialog and never reach the page
// underneath; when the dialog closes, the user's place comes back
// (controller/place.ts): the control that opened it has the focus again, with
// its controller focus mark when it had one, and its area's scroll is as it
// was (so a pad or keyboard user keeps their place and sees it).
//
//   const panel = useRef<HTMLDivElement>(null);
//   useDialogFocus(panel, { active: open });

import type { RefObject } from 'preact';
import { useLayoutEffect } from 'preact/hooks';
import { focusableIn } from '../controller/focusWalker';
import { giveReturn, takeReturn } from '../controller/place';

interface OpenDialog {
  panel: () => HTMLElement | null;
  takesTab: boolean;
}

// Open dialogs, oldest first; only the last one answers Tab.
const open: OpenDialog[] = [];

// The element Tab (or Shift+Tab) moves to inside `panel`: the next focusable
// element after the focused one, round from the last to the first; the first
// (or the last) when the focus is outside the panel. Null when the panel has
// nothing focusable.
export function tabTarget(panel: Element, active: Element | null, back: boolean): HTMLElement | null {
  const list = focusableIn(panel);
  if (list.length === 0) return null;
  const at = active ? list.indexOf(active as HTMLElement) : -1;
  if (at < 0) return back ? list[list.length - 1] : list[0];
  return list[(at + (back ? -1 : 1) + list.length) % list.length];
}

function onKey(e: KeyboardEvent) {
  if (e.key !== 'Tab') return;
  const top = open[open.length - 1];
  const panel = top?.takesTab ? top.panel() : null;
  if (!panel) return;
  e.preventDefault();
  e.stopPropagation();
  tabTarget(panel, document.activeElement, e.shiftKey)?.focus();
}

export interface DialogFocusOptions {
  // The dialog is shown (default true).
  active?: boolean;
  // False for a dialog that walks its own options with Tab: it still counts
  // as the topmost dialog, so the ones beneath leave Tab alone.
  takesTab?: boolean;
}

// Takes effect as the dialog enters the document (a layout effect), so a key
// pressed right after it appeared is already kept inside.
export function useDialogFocus(
  panel: RefObject<HTMLElement>,
  { active = true, takesTab = true }: DialogFocusOptions = {},
) {
  useLayoutEffect(() => {
    if (!active) return;
    const back = takeReturn();
    const entry: OpenDialog = { panel: () => panel.current, takesTab };
    open.push(entry);
    if (open.length === 1) window.addEventListener('keydown', onKey, true);
    return () => {
      open.splice(open.indexOf(entry), 1);
      if (open.length === 0) window.removeEventListener('keydown', onKey, true);
      if (back) giveReturn(back);
    };
  }, [active]);
}
