// The console shell's rules that need no screen: the carousel's games and
// geometry, the window scale, the wheel step and what the shell does when
// the run state changes.

import type { GameView, RunState } from '../records';

const collator = new Intl.Collator(undefined, { sensitivity: 'base' });

// Installed, not hidden, most recently played first, ties by name.
export function carouselList(games: readonly GameView[]): GameView[] {
  return games
    .filter((v) => !v.game.hidden && v.installed === true)
    .sort(
      (a, b) => (b.game.lastPlayedAt ?? 0) - (a.game.lastPlayedAt ?? 0) || collator.compare(a.game.name, b.game.name),
    );
}

export const designWidth = 1920;
export const designHeight = 1080;

// The scale of the design size to the window.
export function scaleFor(width: number, height: number): number {
  return Math.min(width / designWidth, height / designHeight);
}

// Carousel geometry in design pixels.
export const tile = { width: 160, activeWidth: 220, gap: 24, anchor: 80 } as const;
const pitch = tile.width + tile.gap;

// The row's shift that puts the active tile's left edge at the anchor.
export function rowShift(active: number): number {
  return tile.anchor - active * pitch;
}

// A tile's left edge in the row: the active tile is wider, so the ones after
// it stand further right.
export function tileLeft(index: number, active: number): number {
  return index * pitch + (index > active ? tile.activeWidth - tile.width : 0);
}

// The tiles worth drawing around the active one for a window `viewWidth`
// design pixels wide: those on screen and a few either side, so that a step
// (and its 300 ms slide) never shows an empty place.
export function visibleRange(active: number, count: number, viewWidth: number): [number, number] {
  const ahead = Math.ceil(viewWidth / pitch) + 2;
  return [Math.max(0, active - 3), Math.min(count, active + ahead + 1)];
}

// The wheel's step: the sign of the larger delta (horizontal when it is
// larger than the vertical one), 0 for none.
export function wheelStep(dx: number, dy: number): number {
  const d = Math.abs(dx) > Math.abs(dy) ? dx : dy;
  return Math.sign(d);
}

export type LifecycleEffect = 'resume' | 'unmute' | 'minimize' | 'focus' | null;

// What a run-state change makes the shell do, given the phase held before
// (the first rule that matches; see the shell).
export function lifecycleEffect(previous: string, s: RunState): LifecycleEffect {
  const method = s.method ?? '';
  switch (s.phase) {
    case 'failed':
      return previous === 'failed' ? null : 'resume';
    case 'exited':
      return s.killed ? 'unmute' : 'resume';
    case 'launching':
      return method === 'stream' && previous !== 'launching' ? 'minimize' : null;
    case 'running':
      if ((method === 'external' || method === 'stream') && previous !== 'running') return 'focus';
      return previous === 'failed' ? 'minimize' : null;
    default:
      return null;
  }
}

// The phase the shell remembers after a change.
export function heldPhase(s: RunState): string {
  return s.phase === 'exited' ? 'idle' : s.phase;
}
