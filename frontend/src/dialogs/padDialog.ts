// The pad inside a `Modal` opened over a console screen (the backup-move
// dialog over the console settings overlay): while open it counts in the
// open-dialog count, so the screens beneath leave pad and keys to it; the
// pad's directions walk the dialog's controls from the first one, A presses
// the focused one and B or Back ask the dialog to close (which it may refuse,
// as the move dialog does while moving). The count goes down in a microtask
// after the dialog has gone, once the press that closed it has reached every
// listener, so that press reaches nothing else.

import type { RefObject } from 'preact';
import { useLayoutEffect } from 'preact/hooks';
import type { ControllerBus } from '../controller/bus';
import { FocusWalker } from '../controller/focusWalker';
import { choiceDialogClosed, choiceDialogOpened } from './openCount';

export function usePadDialog(panel: RefObject<HTMLElement>, bus: ControllerBus | undefined, close: () => void) {
  useLayoutEffect(() => {
    if (!bus) return;
    const walker = new FocusWalker(() => panel.current);
    walker.focusFirst();
    choiceDialogOpened();
    const offNav = bus.onNav((dir) => walker.nav(dir));
    const offButton = bus.onButton((button) => {
      if (button === 'a') walker.press();
      else if (button === 'b' || button === 'back') close();
    });
    return () => {
      offNav();
      offButton();
      queueMicrotask(choiceDialogClosed);
    };
  }, [bus]);
}
