// The form the console's choice screens share (device menu, power menu,
// update dialog): a dark full-window layer with a title, a grid of large
// cards of which one is selected, and a hint line. Left and right move the
// selection at most once per 100 ms, clamped, with the move sound when it
// changes; the pointer entering a card selects it; a click selects and
// chooses it. A and Enter choose the selected card; B, Back and Escape go
// back; a click on the dark layer outside the cards dismisses.

import type { ComponentChildren } from 'preact';
import { useMemo, useState } from 'preact/hooks';
import { createThrottle, useButton, useNav } from '../controller/bus';
import type { BeepName } from '../sound/engine';
import { useStepAside } from '../controller/place';
import { useStores } from '../stores/page';
import { useLayer } from './layers';

export interface Card {
  key: string;
  sign: string;
  label: string;
  description: string;
  variant?: 'danger' | 'primary' | 'neutral';
}

export interface CardMenuProps {
  testId: string;
  level: number;
  title: ComponentChildren;
  cards: Card[];
  // The grid's class: how many columns at which width.
  gridClass: string;
  hint: string;
  onChoose: (key: string) => void;
  onBack: () => void;
  onBackdrop: () => void;
  // While set, the cards are dimmed and nothing but the pointer moves.
  frozen?: boolean;
  // Dark layer's opacity class (menu 85 %).
  children?: ComponentChildren;
  before?: ComponentChildren;
  play: (name: BeepName) => void;
  now?: () => number;
  // The name the menu keeps its selected card under when it steps aside for
  // what a card opened (controller/place.ts).
  placeName?: string;
}

export function CardMenu(props: CardMenuProps) {
  const { cards, play, frozen = false } = props;
  const stores = useStores();
  const kept = useStepAside(props.placeName ?? '', () => ({ index: state.selected, scrollTop: 0 }));
  const start = kept ? Math.min(kept.index, cards.length - 1) : 0;
  const [selected, setSelected] = useState(start);
  const [state] = useState(() => ({ selected: start }));
  state.selected = selected;
  const throttle = useMemo(() => createThrottle(100, props.now), [props.now]);

  const move = (delta: number) => {
    if (frozen || !throttle()) return;
    const next = Math.max(0, Math.min(cards.length - 1, state.selected + delta));
    if (next === state.selected) return;
    state.selected = next;
    setSelected(next);
    play('move');
  };
  const choose = () => {
    if (frozen) return;
    const card = cards[state.selected];
    if (card) props.onChoose(card.key);
  };
  const back = () => {
    if (!frozen) props.onBack();
  };

  const active = useLayer(props.level, {
    ArrowLeft: () => move(-1),
    ArrowRight: () => move(1),
    Enter: choose,
    Escape: back,
  });
  useNav(stores.controller, (dir) => {
    if (!active()) return;
    if (dir === 'left') move(-1);
    else if (dir === 'right') move(1);
  });
  useButton(stores.controller, (button) => {
    if (!active()) return;
    if (button === 'a') choose();
    else if (button === 'b' || button === 'back') back();
  });

  return (
    <div
      class="console-layer console-card-menu"
      data-testid={props.testId}
      style={{ zIndex: props.level }}
      onClick={(e) => e.target === e.currentTarget && !frozen && props.onBackdrop()}
    >
      <div class="console-card-menu-title">{props.title}</div>
      {props.before}
      <div class={`console-cards ${props.gridClass}${frozen ? ' frozen' : ''}`}>
        {cards.map((c, i) => (
          <button
            key={c.key}
            class={`console-card variant-${c.variant ?? 'neutral'}${i === selected ? ' selected' : ''}`}
            data-card={c.key}
            data-selected={i === selected ? 'true' : undefined}
            disabled={frozen}
            onMouseEnter={() => !frozen && setSelected(i)}
            onClick={() => {
              if (frozen) return;
              state.selected = i;
              setSelected(i);
              props.onChoose(c.key);
            }}
          >
            <span class="console-card-sign">{c.sign}</span>
            <span class="console-card-label">{c.label}</span>
            <span class="console-card-desc">{c.description}</span>
          </button>
        ))}
      </div>
      {props.children}
      <div class="console-hint">{props.hint}</div>
    </div>
  );
}
