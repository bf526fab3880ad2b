// The scrolling area's content for the current desktop page. The library grid
// and the other pages take these places; until then the dashboard lists the
// games by name and shows the empty-state texts.

import { useT } from '../i18n/language';
import { useStore } from '../lib/store';
import type { GameView } from '../records';
import { useStores } from '../stores/page';
import type { DesktopPage } from './rootEvents';

export interface PageViewProps {
  page: DesktopPage;
  search: string;
  openGame: (game: GameView) => void;
}

export function PageView({ page, search, openGame }: PageViewProps) {
  const t = useT();
  const stores = useStores();
  const { games, scanned } = useStore(stores.games);
  const switchProgress = useStore(stores.switchState).progress;
  if (page === 'switch') {
    const progress = switchProgress ? `${switchProgress.done ?? 0}/${switchProgress.total ?? 0}` : '';
    return <div class="page-placeholder" data-slot="page-switch" data-progress={progress} />;
  }
  if (page !== 'dashboard') return <div class="page-placeholder" data-slot={`page-${page}`} />;
  const needle = search.trim().toLowerCase();
  const shown = games.filter(
    (g) => g.game && !g.game.hidden && (!needle || String(g.game.name).toLowerCase().includes(needle)),
  );
  if (shown.length === 0) {
    return (
      <div class="empty-state" data-testid="empty-state">
        {!scanned && games.length === 0 ? t('scan.never') : t('scan.empty')}
      </div>
    );
  }
  return (
    <ul class="page-placeholder" data-testid="game-list" data-count={shown.length}>
      {shown.map((g) => (
        <li key={g.game.id}>
          <button class="btn btn-ghost" onClick={() => openGame(g)}>
            {g.game.name}
          </button>
        </li>
      ))}
    </ul>
  );
}
