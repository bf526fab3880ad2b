// The dashboard's grid of game covers. One tile holds the grid focus (the
// only one in the tab order); the controller's directions and the arrow keys
// move it by the grid's current column count and A opens it, except while the
// drawer or a choice dialog is open. A move puts the controller focus mark on
// the tile, so its ring shows even after the mouse was used; a click on a tile
// takes the mark away from the grid.
//
// A large library stays quick: tiles are keyed by game id and memoised; a
// search only hides the tiles it leaves out (they stay in the document, so
// widening the search again makes nothing anew) and a sort moves them; the
// first screenful is drawn at once and the rest in later frames; and tiles
// far from the viewport are skipped by the browser's layout and paint
// (content-visibility).

import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { gridColumns, gridMove, useButton, useNav, type NavDir } from '../controller/bus';
import { markFocus, moveFocusMark } from '../controller/focusWalker';
import { openChoiceDialogs } from '../dialogs/openCount';
import { useT } from '../i18n/language';
import type { SortKey } from '../lib/storage';
import { useStore } from '../lib/store';
import type { GameView } from '../records';
import { useStores } from '../stores/page';
import { GameTile } from './GameTile';
import { matchesSearch, sortedGames, tilePrefsStore } from './library';

const arrowKeys: Record<string, NavDir> = { ArrowLeft: 'left', ArrowRight: 'right', ArrowUp: 'up', ArrowDown: 'down' };

export interface LibraryGridProps {
  games: readonly GameView[];
  search: string;
  sortBy: SortKey;
  scanned: boolean;
  drawerOpen: boolean;
  onOpen: (game: GameView) => void;
}

const isTextField = (el: Element | null) =>
  !!el &&
  (el.tagName === 'TEXTAREA' ||
    (el.tagName === 'INPUT' && !['checkbox', 'radio', 'button'].includes((el as HTMLInputElement).type)));

export function LibraryGrid({ games, search, sortBy, scanned, drawerOpen, onOpen }: LibraryGridProps) {
  const t = useT();
  const stores = useStores();
  const { controller } = stores;
  const prefs = useStore(tilePrefsStore);
  // Without the program the page knows nothing of the library: no empty-state
  // text, which would claim there was no scan or no game.
  const lost = useStore(stores.link) === 'lost';
  const all = useMemo(() => sortedGames(games, sortBy), [games, sortBy]);
  const shown = useMemo(() => all.filter((g) => matchesSearch(g, search)), [all, search]);
  const rendered = useRenderLimit(all.length);
  const [focus, setFocus] = useState(0);
  const grid = useRef<HTMLDivElement>(null);
  const index = Math.min(focus, Math.max(0, shown.length - 1));
  const focusedId = shown[index]?.game.id;
  const state = useRef({ shown, index, onOpen });
  state.current = { shown, index, onOpen };
  // The next focus change comes from the controller or the arrow keys.
  const moved = useRef(false);

  const tileAt = (i: number) => {
    const id = state.current.shown[i]?.game.id;
    return id ? (grid.current?.querySelector<HTMLElement>(`[data-game-id="${CSS.escape(id)}"]`) ?? null) : null;
  };
  // The focused tile gets the mark after a move, and the keyboard focus unless
  // the search field holds it; any other change of focus leaves no mark on
  // another tile.
  const focusTile = (tile: HTMLElement, byMove: boolean) => {
    const typing = isTextField(document.activeElement);
    if (byMove) {
      if (typing) moveFocusMark(tile);
      else markFocus(tile);
      return;
    }
    for (const el of grid.current?.querySelectorAll('[data-vt-focused]') ?? []) {
      if (el !== tile) el.removeAttribute('data-vt-focused');
    }
    if (!typing) tile.focus({ preventScroll: true });
  };

  useEffect(() => {
    const byMove = moved.current;
    moved.current = false;
    const tile = tileAt(index);
    if (!tile) return;
    tile.scrollIntoView?.({ block: 'nearest', behavior: 'smooth' });
    // The open drawer keeps the keyboard focus when a reload changes the list.
    if (!drawerOpen) focusTile(tile, byMove);
  }, [index, shown.length]);

  const inputOff = () => drawerOpen || openChoiceDialogs() > 0;
  const move = (dir: NavDir) => {
    const { index: from, shown: list } = state.current;
    const to = gridMove(from, dir, list.length, gridColumns(grid.current));
    if (to !== from) {
      moved.current = true;
      setFocus(to);
      return;
    }
    // At an edge the focus stays, and shows where it is.
    const tile = tileAt(from);
    if (tile) focusTile(tile, true);
  };
  useNav(controller, (dir) => {
    if (!inputOff()) move(dir);
  });
  // The arrow keys on a focused tile walk the grid as the controller does.
  const onKeyDown = (e: KeyboardEvent) => {
    const dir = arrowKeys[e.key];
    if (!dir || !(e.target as Element).classList?.contains('tile') || inputOff()) return;
    e.preventDefault();
    move(dir);
  };
  useButton(controller, (button) => {
    if (inputOff() || button !== 'a') return;
    const g = state.current.shown[state.current.index];
    if (g) state.current.onOpen(g);
  });

  const open = useCallback((gameId: string) => {
    const i = state.current.shown.findIndex((g) => g.game.id === gameId);
    if (i < 0) return;
    setFocus(i);
    // The opened tile has the keyboard focus (not every browser gives it on a
    // click), so the drawer hands it back there when it closes.
    tileAt(i)?.focus({ preventScroll: true });
    state.current.onOpen(state.current.shown[i]);
  }, []);

  // The search's answer goes straight onto the tiles' hidden attribute: the
  // tiles themselves do not render again for a keystroke. The grid's children
  // are the tiles of `all` in its order; the flag each was given last is kept
  // here, so a keystroke reads nothing back from the document and touches only
  // the tiles whose flag changes.
  const hiddenFlags = useRef(new WeakMap<Element, boolean>());
  useLayoutEffect(() => {
    const visible = new Set(shown);
    const els = grid.current?.children;
    if (!els) return;
    const flags = hiddenFlags.current;
    for (let i = 0; i < els.length; i++) {
      const tile = els[i] as HTMLElement;
      const hide = !visible.has(all[i]);
      if ((flags.get(tile) ?? tile.hidden) === hide) continue;
      tile.hidden = hide;
      flags.set(tile, hide);
    }
  }, [shown, rendered]);

  return (
    <>
      {shown.length === 0 && !lost ? (
        <div class="empty-state" data-testid="empty-state">
          {!scanned && games.length === 0 ? t('scan.never') : t('scan.empty')}
        </div>
      ) : null}
      <div
        class="library-grid"
        ref={grid}
        data-testid="game-list"
        data-count={shown.length}
        hidden={shown.length === 0}
        onKeyDown={onKeyDown}
      >
        {all.slice(0, rendered).map((g) => (
          <GameTile key={g.game.id} view={g} focused={g.game.id === focusedId} prefs={prefs} onOpen={open} />
        ))}
      </div>
    </>
  );
}

// How many tiles to draw: a first screenful at once, then the rest in steps,
// one step per frame, so the first tiles paint without waiting for the whole
// library. Six rows of the widest grid (six columns) fill more than a window
// of any size: a tile is one and a half times as tall as it is wide.
export const firstTiles = 36;
const tilesPerFrame = 200;

function useRenderLimit(total: number): number {
  const [limit, setLimit] = useState(firstTiles);
  useEffect(() => {
    if (limit >= total) return;
    const frame = requestAnimationFrame(() => setLimit((n) => n + tilesPerFrame));
    return () => cancelAnimationFrame(frame);
  }, [limit, total]);
  return Math.min(limit, total);
}
