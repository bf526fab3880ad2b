// The selected game's hero area: its sources, its name in large type, its
// play and backup facts and the two buttons, launch and details.

import { memo } from 'preact/compat';
import { relabel } from '../controller/bus';
import { fixed } from '../i18n/language';
import { formatDuration, formatRelative } from '../lib/format';
import { uniqueChips } from '../library/library';
import type { GameView, RunState } from '../records';
import { InfoGlyph } from './glyphs';

export interface GameHeroProps {
  view: GameView | undefined;
  run: RunState;
  kind: string;
  onLaunch: () => void;
  onDetails: () => void;
}

export const GameHero = memo(function GameHero({ view, run, kind, onLaunch, onDetails }: GameHeroProps) {
  if (!view) {
    return (
      <div class="console-hero empty" data-testid="hero">
        <div class="console-hero-empty">{fixed('Игр пока нет — запусти скан в обычном режиме')}</div>
      </div>
    );
  }
  const g = view.game;
  const mine = (run.phase === 'launching' || run.phase === 'running') && run.gameId === g.id;
  const installed = view.installed === true;
  const title = !installed
    ? fixed('Нет установок — нечего запускать')
    : relabel(mine ? fixed('A — вернуться в игру') : fixed('A — запустить'), kind);
  const sources = uniqueChips(view.installations)
    .map((c) => c.label)
    .join(' · ');
  const snapshots = view.snapshots?.length ?? 0;
  const running = mine && run.phase === 'running';
  const launching = mine && run.phase === 'launching';
  return (
    <div class="console-hero" data-testid="hero">
      <div class="console-hero-body">
        <div class="console-hero-eyebrow">{sources}</div>
        <div class="console-hero-title" data-testid="hero-title">
          {g.name}
        </div>
        <div class="console-hero-facts">
          {g.lastPlayedAt ? <span>{'▶ ' + formatRelative(g.lastPlayedAt)}</span> : null}
          {g.totalPlaySeconds ? <span>{'⏱ ' + formatDuration(g.totalPlaySeconds)}</span> : null}
          {snapshots > 0 ? <span>{'⛁ ' + snapshots + fixed(' бэкапов')}</span> : null}
        </div>
        <div class="console-hero-buttons">
          <button
            class="btn btn-primary console-hero-launch"
            data-action="launch"
            disabled={!installed}
            title={title}
            onClick={onLaunch}
          >
            {running ? (
              <>↩ {fixed('Вернуться в игру')}</>
            ) : launching ? (
              <>
                <span class="console-pulse">⏳</span> {fixed('Запускается…')}
              </>
            ) : (
              <>▶ {fixed('Запустить')}</>
            )}
          </button>
          <button class="btn console-hero-details" data-action="details" onClick={onDetails}>
            <InfoGlyph /> {fixed('Подробнее')}
          </button>
        </div>
      </div>
    </div>
  );
});
