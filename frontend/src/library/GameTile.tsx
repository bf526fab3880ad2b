// One cover of the library grid: the picture (or a gradient with the name),
// the name with the source chips and badges at the bottom, play and backup
// facts at the top left, save and snapshot counts at the top right (one row,
// so that the two never cover each other on a narrow tile). The facts, the
// centred name and the bottom block stand one under the other, so none of
// them covers another on a narrow tile. Which facts show follows the tile
// preferences.

import { memo } from 'preact/compat';
import { fixed } from '../i18n/language';
import { coverUrl, formatDateTime, formatDuration, formatRelative, formatSize } from '../lib/format';
import type { GameView } from '../records';
import { driveSizes, tileBadges, uniqueChips, type TilePrefs } from './library';
import { SourceChipView } from './SourceBadge';

export interface GameTileProps {
  view: GameView;
  focused: boolean;
  prefs: TilePrefs;
  onOpen: (gameId: string) => void;
}

function hideBrokenImage(e: Event) {
  (e.currentTarget as HTMLElement).style.display = 'none';
}

// A hover text written when the pointer reaches the chip, not with the tile:
// a page's first date formatter costs some 30 ms (the locale's calendar and
// time-zone data), which the first tiles on screen need not wait for.
function titleOnHover(text: () => string) {
  return (e: Event) => {
    (e.currentTarget as HTMLElement).title = text();
  };
}

export const GameTile = memo(function GameTile({ view, focused, prefs, onOpen }: GameTileProps) {
  const g = view.game;
  const cover = coverUrl(g.coverPath);
  const saves = view.saveLocations?.length ?? 0;
  const snapshots = view.snapshots ?? [];
  const newest = snapshots[0]?.createdAt;
  const badges = tileBadges(view, prefs.showNewBadges);
  return (
    <button
      class={`tile${view.installed ? '' : ' not-installed'}`}
      data-game-id={g.id}
      tabIndex={focused ? 0 : -1}
      data-tile-focused={focused ? 'true' : undefined}
      onClick={() => onOpen(g.id)}
    >
      {cover ? (
        <img class="tile-image" src={cover} alt="" loading="lazy" decoding="async" onError={hideBrokenImage} />
      ) : (
        <div class="tile-placeholder" />
      )}
      <div class="tile-top">
        <div class="tile-top-left">
          {prefs.showLastPlayed && g.lastPlayedAt ? (
            <span
              class="chip"
              onPointerEnter={titleOnHover(() => fixed`Последний запуск: ${formatDateTime(g.lastPlayedAt)}`)}
            >
              {`▶ ${formatRelative(g.lastPlayedAt)}`}
            </span>
          ) : null}
          {prefs.showPlaytime && (g.totalPlaySeconds ?? 0) > 0 ? (
            <span class="chip" title={fixed('Сумма по всем сессиям')}>{`⏱ ${formatDuration(g.totalPlaySeconds)}`}</span>
          ) : null}
          {prefs.showLastBackup && snapshots.length > 0 ? (
            <span class="chip" onPointerEnter={titleOnHover(() => fixed`Последний бэкап: ${formatDateTime(newest)}`)}>
              {`⛁ ${formatRelative(newest)}`}
            </span>
          ) : null}
          {prefs.showInstallSize
            ? driveSizes(view).map(({ drive, bytes }) => (
                <span key={drive} class="chip" title={fixed`Установлено на ${drive}\\ — занимает ${formatSize(bytes)}`}>
                  {`💾 ${drive} ${formatSize(bytes)}`}
                </span>
              ))
            : null}
        </div>
        <div class="tile-top-right">
          {prefs.showSaveCount ? (
            saves > 0 ? (
              <span class="chip chip-saves">{`✓ ${saves}`}</span>
            ) : (
              <span class="chip chip-nosaves">—</span>
            )
          ) : null}
          {prefs.showBackupCount && snapshots.length > 0 ? (
            <span class="chip chip-backups">{`⛁ ${snapshots.length}`}</span>
          ) : null}
        </div>
      </div>
      <div class="tile-cover-name">{cover ? null : <span>{g.name}</span>}</div>
      <div class="tile-bottom">
        <div class="tile-name">{g.name}</div>
        <div class="tile-chips">
          {prefs.showSources
            ? uniqueChips(view.installations).map((c) => <SourceChipView key={c.label} chip={c} />)
            : null}
          {badges.includes('removed') ? (
            <span class="chip chip-removed" title={fixed('Папки игры на диске больше нет — сейвы и бэкапы остались')}>
              {fixed('удалена')}
            </span>
          ) : null}
          {badges.includes('saveOnly') ? <span class="chip">{fixed('только сейв')}</span> : null}
          {badges.includes('new') ? <span class="chip chip-new">{fixed('НОВАЯ')}</span> : null}
        </div>
      </div>
    </button>
  );
});
