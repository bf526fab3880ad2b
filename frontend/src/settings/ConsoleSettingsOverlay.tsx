// The console face's settings: the settings page over the whole window, made
// usable with a controller. The focus walker goes over the page's controls
// (first one 50 ms after opening, or as soon as the page shows one if it
// has none by then), A or Enter presses the focused one except
// text fields and selects, which keep Enter for themselves, the right stick
// scrolls, and B, Back, Y or Escape close. The arrow keys walk as the pad
// does (left and right not inside a text field, where they move the caret);
// Tab and clicks move the one focus mark with the keyboard focus. While a
// dialog is open the overlay leaves the input to it.

import { useEffect, useMemo, useRef } from 'preact/hooks';
import { relabel, useButton, useControllerKind, useNav, useScroll, type NavDir } from '../controller/bus';
import { FocusWalker } from '../controller/focusWalker';
import { controlAt, useStepAside } from '../controller/place';
import { fromTextField } from '../console/layers';
import { openChoiceDialogs } from '../dialogs/openCount';
import { fixed } from '../i18n/language';
import { soundEngine } from '../sound';
import { useStores } from '../stores/page';
import { SettingsPage, type SettingsPageProps } from './SettingsPage';

export interface ConsoleSettingsOverlayProps extends Required<SettingsPageProps> {
  onClose: () => void;
  // For tests: the sound player.
  sounds?: { play(name: 'move' | 'select' | 'back'): void };
}

export const firstFocusDelayMs = 50;

const arrows: Record<string, NavDir> = { ArrowUp: 'up', ArrowDown: 'down', ArrowLeft: 'left', ArrowRight: 'right' };

export function ConsoleSettingsOverlay({ onClose, sounds = soundEngine, ...pickers }: ConsoleSettingsOverlayProps) {
  const stores = useStores();
  const kind = useControllerKind(stores.controller);
  const area = useRef<HTMLDivElement>(null);
  const walker = useMemo(() => new FocusWalker(() => area.current, sounds), [sounds]);
  // Back from a picker it stepped aside for, the overlay starts at the
  // control that opened it, scrolled as it was (kept under the overlay's
  // name in the shell's list).
  const place = useStepAside('settings', () => {
    const box = area.current;
    return box ? { index: walker.currentPosition(), scrollTop: box.scrollTop } : null;
  });
  const quiet = () => openChoiceDialogs() > 0;
  const close = () => {
    sounds.play('back');
    onClose();
  };

  useEffect(() => {
    // The page draws its controls once its settings have come, which may be
    // after the delay: the first control to appear then takes the focus,
    // unless the pad has put it somewhere already.
    // Back from a picker, the kept place takes the focus instead, once its
    // control is there.
    const settle = () => {
      if (!place) return walker.focusFirst();
      const box = area.current;
      const el = box ? controlAt(box, place) : null;
      if (!box || !el) return false;
      walker.focus(el);
      box.scrollTop = place.scrollTop;
      return true;
    };
    let observer: MutationObserver | null = null;
    const timer = setTimeout(() => {
      const box = area.current;
      if (settle() || !box) return;
      observer = new MutationObserver(() => {
        if (walker.hasFocus() || settle()) observer?.disconnect();
      });
      observer.observe(box, { childList: true, subtree: true });
    }, firstFocusDelayMs);
    return () => {
      clearTimeout(timer);
      observer?.disconnect();
    };
  }, [walker]);

  useNav(stores.controller, (dir) => !quiet() && walker.nav(dir));
  useButton(stores.controller, (button) => {
    if (quiet()) return;
    if (button === 'a') walker.press();
    else if (button === 'b' || button === 'back' || button === 'y') close();
  });
  useScroll(stores.controller, ({ dy }) => !quiet() && walker.scroll(dy));
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (quiet()) return;
      if (e.key === 'Escape') {
        e.preventDefault();
        close();
        return;
      }
      const dir = arrows[e.key];
      if (dir) {
        const tag = (e.target as HTMLElement | null)?.tagName;
        if (tag === 'SELECT' || tag === 'TEXTAREA') return;
        if ((dir === 'left' || dir === 'right') && fromTextField(e)) return;
        e.preventDefault();
        walker.nav(dir);
        return;
      }
      if (e.key !== 'Enter') return;
      const el = document.activeElement as HTMLElement | null;
      if (!el || el.getAttribute('data-vt-focused') !== 'true' || !area.current?.contains(el)) return;
      const tag = el.tagName;
      const textual =
        tag === 'TEXTAREA' ||
        tag === 'SELECT' ||
        (tag === 'INPUT' && !['checkbox', 'radio'].includes((el as HTMLInputElement).type));
      if (textual) return;
      e.preventDefault();
      walker.press();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  });

  useEffect(() => {
    const box = area.current;
    if (!box) return;
    const onFocus = (e: FocusEvent) => {
      if (e.target instanceof HTMLElement && box.contains(e.target)) walker.adopt(e.target);
    };
    box.addEventListener('focusin', onFocus);
    return () => box.removeEventListener('focusin', onFocus);
  }, [walker]);

  return (
    <div class="console-settings" data-testid="console-settings">
      <div class="console-settings-head">
        <h2>{fixed('Настройки')}</h2>
        <span class="text-muted">{relabel(fixed('↑ ↓ навигация · A — применить · B / Esc / Y — назад'), kind)}</span>
        <button class="btn" data-action="close" onClick={close}>
          {fixed('Закрыть')}
        </button>
      </div>
      <div ref={area} class="console-settings-area">
        <SettingsPage {...pickers} />
      </div>
    </div>
  );
}
