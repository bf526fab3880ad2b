// The dashboard's grid of game covers. One tile holds the grid focus (the
// only one in the tab order); the controller's directions move it by the
// grid's current column count and A opens it, except while the drawer or a
// choice dialog is open. Tiles are keyed by game id and memoised, so a search
// or a sort moves tiles instead of making them again, and tiles far from the
// viewport are skipped by the browser's layout (content-visibility).

import { useCallback, useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { gridColumns, gridMove, useButton, useNav, type NavDir } from '../controller/bus';
import { openChoiceDialogs } from '../dialogs/openCount';
import { useT } from '../i18n/language';
import type { SortKey } from '../lib/storage';
import { useStore } from '../lib/store';
import type { GameView } from '../records';
import { useStores } from '../stores/page';
import { GameTile } from './GameTile';
import { gridGames, tilePrefsStore } from './library';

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
  !!el && (el.tagName === 'TEXTAREA' || (el.tagName === 'INPUT' && !['checkbox', 'radio', 'button'].includes((el as HTMLInputElement).type)));

export function LibraryGrid({ games, search, sortBy, scanned, drawerOpen, onOpen }: LibraryGridProps) {
  const t = useT();
  const { controller } = useStores();
  const prefs = useStore(tilePrefsStore);
  const shown = useMemo(() => gridGames(games, search, sortBy), [games, search, sortBy]);
  const [focus, setFocus] = useState(0);
  const grid = useRef<HTMLDivElement>(null);
  const index = Math.min(focus, Math.max(0, shown.length - 1));
  const state = useRef({ shown, index, onOpen });
  state.current = { shown, index, onOpen };

  useEffect(() => {
    const id = shown[index]?.game.id;
    const tile = id ? grid.current?.querySelector<HTMLElement>(`[data-game-id="${CSS.escape(id)}"]`) : null;
    if (!tile) return;
    tile.scrollIntoView?.({ block: 'nearest', behavior: 'smooth' });
    if (!isTextField(document.activeElement)) tile.focus({ preventScroll: true });
  }, [index, shown.length]);

  const inputOff = () => drawerOpen || openChoiceDialogs() > 0;
  const move = (dir: NavDir) =>
    setFocus(gridMove(state.current.index, dir, state.current.shown.length, gridColumns(grid.current)));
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
    state.current.onOpen(state.current.shown[i]);
  }, []);

  if (shown.length === 0) {
    return (
      <div class="empty-state" data-testid="empty-state">
        {!scanned && games.length === 0 ? t('scan.never') : t('scan.empty')}
      </div>
    );
  }
  return (
    <div class="library-grid" ref={grid} data-testid="game-list" data-count={shown.length} onKeyDown={onKeyDown}>
      {shown.map((g, i) => (
        <GameTile key={g.game.id} view={g} focused={i === index} prefs={prefs} onOpen={open} />
      ))}
    </div>
  );
}
