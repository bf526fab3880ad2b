// Controller focus over one container (the game drawer, a settings overlay):
// the container's focusable elements in document order, a remembered focus
// marked data-vt-focused="true", clamped steps, A to press and the right
// stick to scroll.

import { soundEngine } from '../sound';
import type { NavDir } from './bus';

const candidates = 'button, input, select, textarea, a[href], [tabindex]';

// Whether `el` can take the controller focus: enabled, not a hidden input, not
// tabindex -1, and laid out (a collapsed section's buttons are not).
export function isFocusable(el: Element): boolean {
  const h = el as HTMLElement & { disabled?: boolean; type?: string };
  if (h.getAttribute('tabindex') === '-1') return false;
  const tag = el.tagName;
  if ((tag === 'BUTTON' || tag === 'INPUT' || tag === 'SELECT' || tag === 'TEXTAREA') && h.disabled) return false;
  if (tag === 'INPUT' && h.type === 'hidden') return false;
  return h.getClientRects().length > 0;
}

export function focusableIn(container: Element): HTMLElement[] {
  return [...container.querySelectorAll<HTMLElement>(candidates)].filter(isFocusable);
}

// Puts the controller focus mark (data-vt-focused="true", the ring that shows
// whatever the browser thinks of keyboard focus) on `el`; the mark leaves every
// other element of the document.
export function moveFocusMark(el: HTMLElement): void {
  for (const marked of document.querySelectorAll('[data-vt-focused]')) {
    if (marked !== el) marked.removeAttribute('data-vt-focused');
  }
  el.setAttribute('data-vt-focused', 'true');
}

// The mark and the keyboard focus on `el`.
export function markFocus(el: HTMLElement): void {
  moveFocusMark(el);
  el.focus({ preventScroll: true });
}

export interface WalkerSounds {
  play(name: 'move' | 'select' | 'back'): void;
}

export class FocusWalker {
  private current: HTMLElement | null = null;
  // The place of `current` in the last list walked, for when it has left
  // the document.
  private currentIndex = -1;

  constructor(
    private readonly container: () => HTMLElement | null,
    private readonly sounds: WalkerSounds = soundEngine,
  ) {}

  focus(el: HTMLElement): void {
    markFocus(el);
    this.remember(el);
  }

  private remember(el: HTMLElement): void {
    this.current = el;
    const box = this.container();
    this.currentIndex = box ? focusableIn(box).indexOf(el) : -1;
  }

  // Takes `el` as the remembered element when the keyboard focus went there
  // (Tab, a click), so the mark follows and the next step starts from it.
  adopt(el: HTMLElement): void {
    if (el === this.current) return;
    moveFocusMark(el);
    this.remember(el);
  }

  // Whether the remembered element is still in the document.
  hasFocus(): boolean {
    return this.current?.isConnected ?? false;
  }

  // The remembered element's index among the container's focusable ones;
  // -1 when it has none or the element is gone.
  currentPosition(): number {
    const box = this.container();
    return box && this.current ? focusableIn(box).indexOf(this.current) : -1;
  }

  // Focuses the container's first element; false when it has none.
  focusFirst(): boolean {
    const box = this.container();
    const first = box ? focusableIn(box)[0] : undefined;
    if (first) this.focus(first);
    return Boolean(first);
  }

  step(delta: number): void {
    const box = this.container();
    if (!box) return;
    const list = focusableIn(box);
    if (list.length === 0) return;
    const from = this.current ?? (document.activeElement as HTMLElement | null);
    const at = from ? list.indexOf(from) : -1;
    let next: number;
    if (at >= 0) next = at + delta;
    else if (from && this.current === from) {
      // The remembered control is no longer focusable (it disabled itself
      // on its press) or has gone: the walk goes on from its place.
      const after = from.isConnected
        ? list.findIndex((el) => from.compareDocumentPosition(el) & Node.DOCUMENT_POSITION_FOLLOWING)
        : this.currentIndex < 0
          ? 0
          : Math.min(this.currentIndex, list.length);
      const firstAfter = after < 0 ? list.length : after;
      next = delta > 0 ? firstAfter + delta - 1 : firstAfter + delta;
    } else next = 0;
    next = Math.min(list.length - 1, Math.max(0, next));
    if (next === at) return;
    const el = list[next];
    this.focus(el);
    el.scrollIntoView?.({ block: 'nearest', behavior: 'smooth' });
    this.sounds.play('move');
  }

  nav(dir: NavDir): void {
    this.step(dir === 'up' || dir === 'left' ? -1 : 1);
  }

  // A: presses the remembered element, except text fields and selects.
  press(): void {
    const el = this.current;
    if (!el || !el.isConnected) return;
    const tag = el.tagName;
    if (tag === 'TEXTAREA' || tag === 'SELECT') return;
    if (tag === 'INPUT') {
      const type = (el as HTMLInputElement).type;
      if (type !== 'checkbox' && type !== 'radio') return;
    }
    this.sounds.play('select');
    el.click();
  }

  scroll(dy: number): void {
    const box = this.container();
    if (box) box.scrollBy({ top: dy * 18, behavior: 'instant' as ScrollBehavior });
  }
}
