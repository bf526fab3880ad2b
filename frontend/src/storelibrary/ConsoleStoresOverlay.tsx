// The console face's store library: the same cards in a grid of six columns,
// one focused card walked by the controller or the arrow keys, LB and RB (or
// "-" and "+") change its rating, A launches an installed game, X syncs.

import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { raiseToast } from '../app/actions';
import {
  createThrottle,
  gridMove,
  relabel,
  useButton,
  useControllerKind,
  useNav,
  type NavDir,
} from '../controller/bus';
import { openChoiceDialogs } from '../dialogs/openCount';
import { fixed } from '../i18n/language';
import { soundEngine } from '../sound';
import type { BeepName } from '../sound/engine';
import { useStores } from '../stores/page';
import { readRatings, setRating, sortCards } from './model';
import { StoreAccountsBar } from './StoreAccountsBar';
import { StoreCard, useStoreLibrary } from './StoresPage';
import { count } from '../lib/plural';

export interface ConsoleStoresOverlayProps {
  onClose: () => void;
  onLaunch: (gameId: string, installationId: string) => void;
  // For tests: the sound player and the move gate's clock.
  play?: (name: BeepName) => void;
  now?: () => number;
}

const columns = 6;

export function ConsoleStoresOverlay({
  onClose,
  onLaunch,
  play = (n) => soundEngine.play(n),
  now,
}: ConsoleStoresOverlayProps) {
  const stores = useStores();
  const kind = useControllerKind(stores.controller);
  const lib = useStoreLibrary();
  const [ratings, setRatings] = useState(() => readRatings());
  const [index, setIndex] = useState(0);
  const [windowOpen, setWindowOpen] = useState(false);
  const throttle = useMemo(() => createThrottle(90, now), [now]);
  const grid = useRef<HTMLDivElement>(null);
  const cards = sortCards(lib.cards, ratings);
  const current = Math.min(index, Math.max(0, cards.length - 1));
  const installed = cards.filter((c) => c.anyInstalled).length;

  useEffect(() => {
    grid.current?.querySelector(`[data-index="${current}"]`)?.scrollIntoView?.({ block: 'nearest' });
  }, [current]);

  const move = (dir: NavDir) => {
    if (!throttle()) return;
    const next = gridMove(current, dir, cards.length, columns);
    if (next !== current) {
      setIndex(next);
      play('move');
    }
  };
  const rate = (delta: number) => {
    const card = cards[current];
    if (!card) return;
    const was = ratings[card.game.id] ?? 0;
    const next = Math.max(0, Math.min(5, was + delta));
    if (next === was) return;
    play('move');
    const all = setRating(card.game.id, next);
    setRatings(all);
    setIndex(sortCards(lib.cards, all).findIndex((c) => c.game.id === card.game.id));
  };
  const launch = () => {
    const card = cards[current];
    const first = card?.installations?.[0];
    if (card?.anyInstalled && first) onLaunch(card.game.id, first.id);
    else raiseToast(stores, 'info', fixed('Игра не установлена — открой её в магазине'));
  };
  const refresh = () => {
    play('select');
    lib.syncAll();
  };
  const close = () => {
    play('back');
    onClose();
  };

  // Input belongs to an account window or a choice dialog (the launch
  // flow's question) while one is open: the A that answers it must not
  // launch again from here.
  const quiet = () => windowOpen || openChoiceDialogs() > 0;
  useNav(stores.controller, (dir) => !quiet() && move(dir));
  useButton(stores.controller, (button) => {
    if (quiet()) return;
    const acts: Record<string, () => void> = {
      a: launch,
      lb: () => rate(-1),
      rb: () => rate(1),
      x: refresh,
      b: close,
      back: close,
    };
    acts[button]?.();
  });
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (quiet()) return;
      const keys: Record<string, () => void> = {
        'ArrowUp': () => move('up'),
        'ArrowDown': () => move('down'),
        'ArrowLeft': () => move('left'),
        'ArrowRight': () => move('right'),
        'Enter': launch,
        '+': () => rate(1),
        '=': () => rate(1),
        '-': () => rate(-1),
        '_': () => rate(-1),
        'Escape': close,
        'r': refresh,
        'R': refresh,
      };
      const run = keys[e.key];
      if (!run) return;
      e.preventDefault();
      run();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  });

  const bold = (name: string) => <b>{relabel(name, kind)}</b>;
  return (
    <div
      data-testid="console-stores"
      style="position:fixed;inset:0;z-index:1600;background:rgba(0,0,0,0.95);backdrop-filter:blur(8px);display:flex;flex-direction:column;padding:2rem;gap:1rem"
    >
      <div style="display:flex;align-items:center;gap:1rem">
        <h2 style="flex:1">{fixed('Библиотека магазинов')}</h2>
        <StoreAccountsBar
          accounts={lib.accounts}
          clients={lib.clients}
          onChanged={() => void lib.reload()}
          onWindowOpen={setWindowOpen}
        />
        <button class="btn" onClick={refresh}>
          {fixed('↻ Всё')}
        </button>
      </div>
      <div class="text-muted">
        {fixed('← → ↑ ↓ — выбор · ')}
        {bold('A')}
        {fixed(' запустить · ')}
        {bold('LB / RB')}
        {fixed(' — оценка ★ · ')}
        {bold('X')}
        {fixed(' обновить · ')}
        {bold('B')}
        {fixed(' назад · аккаунты — мышкой по иконкам справа. ')}
        <span data-testid="stores-summary">{fixed`${count(cards.length, 'game')} · установлено: ${installed}`}</span>
      </div>
      {cards.length === 0 ? (
        <div class="empty-state">
          {fixed('Пусто. Подключи аккаунты магазинов (иконки справа вверху) или нажми X, чтобы обновить.')}
        </div>
      ) : (
        <div ref={grid} style="display:grid;grid-template-columns:repeat(6,minmax(0,1fr));gap:1rem;overflow-y:auto">
          {cards.map((c, i) => (
            <div
              key={c.game.id}
              data-index={i}
              data-vt-focused={i === current ? 'true' : undefined}
              style={`display:grid${i === current ? ';box-shadow:0 0 0 4px var(--accent,#6366f1);border-radius:0.75rem' : ''}`}
            >
              <StoreCard
                card={c}
                rating={ratings[c.game.id] ?? 0}
                onClick={() => setIndex(i)}
                onRate={(r) => setRatings(setRating(c.game.id, r))}
              />
            </div>
          ))}
        </div>
      )}
    </div>
  );
}
