// The user's place on a screen, kept while a picker, a dialog or a sub-screen
// is in front and given back when it closes: the control that opened the
// child (by itself, or by its position among the area's focusable controls
// when the screen was drawn anew) with its focus mark, and the scroll of the
// area it lies in.
//
// Three shapes of the same thing:
//   - a dialog over the screen: `takeReturn()` as it opens, `giveReturn()` as
//     it closes (dialogs/dialogFocus.ts does this for every dialog);
//   - a screen that steps aside for its child and is drawn again after it:
//     the screen reads `useStepAside(name, current)`, the one who replaces it
//     calls `stepAside(name)` before and `comeBack(name)` after the child;
//   - sub-screens inside one screen: a `PlaceTrail` keeps a place per level.

import { useLayoutEffect, useState } from 'preact/hooks';
import { focusableIn, isFocusable, markFocus } from './focusWalker';

// A position in an area's list of controls (-1: none) and the area's scroll.
export interface Place {
  index: number;
  scrollTop: number;
}

// `el`'s place in `area`.
export function placeIn(area: HTMLElement, el: HTMLElement | null): Place {
  return { index: el ? focusableIn(area).indexOf(el) : -1, scrollTop: area.scrollTop };
}

// The control at `place.index` in `area` (null when the area does not have
// that many yet).
export function controlAt(area: HTMLElement, place: Place): HTMLElement | null {
  return place.index >= 0 ? (focusableIn(area)[place.index] ?? null) : null;
}

// ---- dialogs ----

// The element that last had the keyboard focus: a control that disabled
// itself on its press (a button busy while its dialog is open) has lost the
// focus by the time the dialog opens, and is still the one that opened it.
let lastFocused: HTMLElement | null = null;
let tracking = false;
function track() {
  if (tracking || typeof document === 'undefined') return;
  tracking = true;
  document.addEventListener(
    'focusin',
    (e) => {
      if (e.target instanceof HTMLElement && e.target !== document.body) lastFocused = e.target;
    },
    true,
  );
}
track();

export interface Return {
  el: HTMLElement;
  marked: boolean;
  area: HTMLElement;
  place: Place;
}

// The area `el` scrolls in: its nearest ancestor that scrolls, else the
// document's scroller.
function scrollAreaOf(el: HTMLElement): HTMLElement {
  for (let p = el.parentElement; p && p !== document.body; p = p.parentElement) {
    const overflow = getComputedStyle(p).overflowY;
    if ((overflow === 'auto' || overflow === 'scroll') && p.scrollHeight > p.clientHeight) return p;
  }
  return (document.scrollingElement as HTMLElement | null) ?? document.documentElement;
}

// The place to give back when a dialog opening now closes: the focused
// control, or, when the focus is nowhere because that control disabled
// itself, that control; null when there is none.
export function takeReturn(): Return | null {
  const active = document.activeElement instanceof HTMLElement ? document.activeElement : null;
  const gone = lastFocused?.isConnected && !isFocusable(lastFocused) ? lastFocused : null;
  const el = active && active !== document.body ? active : gone;
  if (!el) return null;
  const area = scrollAreaOf(el);
  return { el, marked: el.getAttribute('data-vt-focused') === 'true', area, place: placeIn(area, el) };
}

// Gives `r` back: the focus (and the mark when it had one) on the control, or
// on the control now at its place when it was drawn anew, and the area's
// scroll as it was. A control still disabled (its action runs on after the
// dialog's answer) takes the focus once it is enabled, unless the user has
// put the focus somewhere else by then.
export function giveReturn(r: Return): void {
  const area = r.area.isConnected ? r.area : null;
  const el = r.el.isConnected ? r.el : area ? controlAt(area, r.place) : null;
  const scrollTop = r.place.scrollTop;
  const land = (target: HTMLElement) => {
    if (r.marked) markFocus(target);
    else target.focus({ preventScroll: true });
    if (area && area.scrollTop !== scrollTop) area.scrollTop = scrollTop;
  };
  if (!el) return;
  if (isFocusable(el)) {
    land(el);
    return;
  }
  const elsewhere = (e: FocusEvent) => {
    if (e.target !== el) stop();
  };
  const observer = new MutationObserver(() => {
    if (!el.isConnected) stop();
    else if (isFocusable(el)) {
      stop();
      land(el);
    }
  });
  const stop = () => {
    observer.disconnect();
    document.removeEventListener('focusin', elsewhere, true);
  };
  observer.observe(el, { attributes: true });
  document.addEventListener('focusin', elsewhere, true);
}

// ---- screens that step aside ----

const shown = new Map<string, () => Place | null>();
const kept = new Map<string, Place>();
const resuming = new Set<string>();

// Keeps the place of the screen `name` shown now: called as it steps aside
// for a child.
export function stepAside(name: string): void {
  const place = shown.get(name)?.();
  if (place && place.index >= 0) kept.set(name, place);
  else kept.delete(name);
  resuming.delete(name);
}

// The next showing of `name` is the return from its child: it takes the kept
// place. Any other showing starts afresh.
export function comeBack(name: string): void {
  if (kept.has(name)) resuming.add(name);
}

// For the screen `name`: tells `stepAside` where the user is now
// (`current`), and gives the place to start at when this showing is the
// return from a child (null otherwise). The place is taken as the screen
// first renders, so a showing that ends at once leaves nothing behind. An
// empty name: a screen that never steps aside.
export function useStepAside(name: string, current: () => Place | null): Place | null {
  const [place] = useState(() => {
    if (!name) return null;
    const p = resuming.has(name) ? (kept.get(name) ?? null) : null;
    kept.delete(name);
    resuming.delete(name);
    return p;
  });
  const [holder] = useState(() => ({ current }));
  holder.current = current;
  useLayoutEffect(() => {
    if (!name) return;
    const read = () => holder.current();
    shown.set(name, read);
    return () => {
      if (shown.get(name) === read) shown.delete(name);
    };
  }, [name]);
  return place;
}

// ---- sub-screens inside one screen ----

// The places of the levels a screen has gone down through: `enter` keeps the
// place of the level being left, `back` gives the kept place of the level
// returned to (and forgets the deeper ones), null when that level has none.
export class PlaceTrail {
  private readonly trail: { level: string; place: Place }[] = [];

  enter(level: string, place: Place): void {
    const at = this.trail.findIndex((t) => t.level === level);
    if (at >= 0) this.trail.splice(at);
    this.trail.push({ level, place });
  }

  back(level: string): Place | null {
    const at = this.trail.findIndex((t) => t.level === level);
    if (at < 0) return null;
    const { place } = this.trail[at];
    this.trail.splice(at);
    return place;
  }
}
