// The scrolling area's content for the current desktop page: the library grid
// on the dashboard, the stores, storage, backups and Switch pages; the other pages take the places marked
// data-slot.

import { LibraryGrid } from '../library/LibraryGrid';
import type { SortKey } from '../lib/storage';
import { useStore } from '../lib/store';
import type { GameView } from '../records';
import { useStores } from '../stores/page';
import { BackupsPage } from '../backups/BackupsPage';
import { StoresPage } from '../storelibrary/StoresPage';
import { SwitchPage } from '../switch/SwitchPage';
import { StoragePage } from '../storage/StoragePage';
import type { DesktopPage } from './rootEvents';

export interface PageViewProps {
  page: DesktopPage;
  search: string;
  sortBy: SortKey;
  drawerOpen: boolean;
  openGame: (game: GameView) => void;
}

export function PageView({ page, search, sortBy, drawerOpen, openGame }: PageViewProps) {
  const stores = useStores();
  const { games, scanned } = useStore(stores.games);
  const switchProgress = useStore(stores.switchState).progress;
  if (page === 'switch') {
    const progress = switchProgress ? `${switchProgress.done ?? 0}/${switchProgress.total ?? 0}` : '';
    return (
      <div data-slot="page-switch" data-progress={progress}>
        <SwitchPage games={games} />
      </div>
    );
  }
  if (page === 'storage') return <StoragePage />;
  if (page === 'stores') return <StoresPage />;
  if (page === 'backups') return <BackupsPage games={games} />;
  if (page !== 'dashboard') return <div class="page-placeholder" data-slot={`page-${page}`} />;
  return (
    <LibraryGrid games={games} search={search} sortBy={sortBy} scanned={scanned} drawerOpen={drawerOpen} onOpen={openGame} />
  );
}
