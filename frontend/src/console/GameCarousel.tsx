// The strip of covers along the bottom of the console face. The row moves
// by one transform of the whole row; only the tiles near the active one are
// drawn, so a step costs the same with ten games or thousands.

import { memo } from 'preact/compat';
import { coverUrl } from '../lib/format';
import type { GameView } from '../records';
import { rowShift, tileLeft, visibleRange } from './shellModel';

export interface GameCarouselProps {
  list: GameView[];
  active: number;
  // The window's width in design pixels.
  viewWidth: number;
  onPick: (index: number) => void;
}

const rem = (designPx: number) => `${designPx / 16}rem`;

function hideBrokenImage(e: Event) {
  (e.currentTarget as HTMLElement).style.display = 'none';
}

const Tile = memo(function Tile(props: {
  view: GameView;
  index: number;
  active: boolean;
  left: number;
  onPick: (index: number) => void;
}) {
  const g = props.view.game;
  const cover = coverUrl(g.coverPath);
  return (
    <button
      class={`console-tile${props.active ? ' active' : ''}`}
      data-index={props.index}
      data-game-id={g.id}
      data-active={props.active ? 'true' : undefined}
      style={{ left: rem(props.left) }}
      tabIndex={-1}
      onClick={() => props.onPick(props.index)}
    >
      {cover ? (
        <img class="console-tile-image" src={cover} alt="" loading="lazy" decoding="async" onError={hideBrokenImage} />
      ) : (
        <div class="console-tile-placeholder">
          <span>{g.name}</span>
        </div>
      )}
      {props.active ? <div class="console-tile-name">{g.name}</div> : null}
    </button>
  );
});

export const GameCarousel = memo(function GameCarousel({ list, active, viewWidth, onPick }: GameCarouselProps) {
  if (list.length === 0) return null;
  const [from, to] = visibleRange(active, list.length, viewWidth);
  const tiles = [];
  for (let i = from; i < to; i++) {
    tiles.push(
      <Tile
        key={list[i].game.id}
        view={list[i]}
        index={i}
        active={i === active}
        left={tileLeft(i, active)}
        onPick={onPick}
      />,
    );
  }
  return (
    <div class="console-carousel" data-testid="carousel">
      <div
        class="console-carousel-row"
        data-testid="carousel-row"
        style={{ transform: `translate3d(${rem(rowShift(active))},0,0)` }}
      >
        {tiles}
      </div>
    </div>
  );
});
