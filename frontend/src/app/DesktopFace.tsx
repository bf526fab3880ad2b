// The desktop face: the sidebar on the left; the main column with the banners,
// the dashboard toolbar, the scan phase strip and the scrolling page area; the
// game drawer above everything while a game is open. The controller's Start
// button moves to the next page and B closes the drawer, except while a
// choice dialog is open. The shared state comes from the page stores; the
// page, the open game, the search text and the sort key belong to this face.

import { useCallback, useEffect, useState } from 'preact/hooks';
import { useButton } from '../controller/bus';
import { openChoiceDialogs } from '../dialogs/openCount';
import { readSortBy, writeSortBy, type SortKey } from '../lib/storage';
import { useStore } from '../lib/store';
import type { GameView } from '../records';
import { GameDrawer } from '../drawer/GameDrawer';
import { RunStateBanner } from '../run/RunStateBanner';
import { useStores } from '../stores/page';
import { DashboardHeader } from './DashboardHeader';
import { nextPage, PageView, preloadPages, type DesktopPage } from './pages';
import { refreshOpenGame } from './rootEvents';
import { ScanPhaseStrip } from './ScanPhaseStrip';
import { Sidebar } from './Sidebar';
import { StreamingUpdateBanner } from '../streaming/StreamingUpdateBanner';
import { UpdateBanner } from '../update/UpdateBanner';

export function DesktopFace() {
  const stores = useStores();
  const scan = useStore(stores.scan);
  const update = useStore(stores.update);
  const { games } = useStore(stores.games);
  // While the program cannot be reached, what the page shows is marked stale.
  const stale = useStore(stores.link) === 'lost';
  const [page, setPage] = useState<DesktopPage>('dashboard');
  const [picked, setPicked] = useState<GameView | null>(null);
  const [search, setSearch] = useState('');
  const [sortBy, setSortBy] = useState<SortKey>(() => readSortBy());
  // The drawer shows the newest record of the picked game, or the picked one
  // while the game is missing from the list.
  const openGame = refreshOpenGame(picked, games);

  useButton(stores.controller, (button) => {
    if (openChoiceDialogs() > 0) return;
    if (button === 'start') setPage(nextPage(page));
    else if (button === 'b') setPicked(null);
  });
  const closeDrawer = useCallback(() => setPicked(null), []);
  const reload = useCallback(() => void stores.games.reload(), [stores]);
  const openSettings = useCallback(() => setPage('settings'), []);

  // The other pages' code comes once this face has been painted: a task
  // queued from the frame that draws it runs after its paint.
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const frame = requestAnimationFrame(() => (timer = setTimeout(() => void preloadPages())));
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, []);

  const changeSort = (key: SortKey) => {
    setSortBy(key);
    writeSortBy(key);
  };

  return (
    <div class="desktop" data-face="desktop" data-page={page} data-stale={stale ? 'true' : undefined}>
      <Sidebar page={page} navigate={setPage} />
      <div class="main-column">
        {update?.available ? (
          <div data-slot="update-banner">
            <UpdateBanner info={update} onDismiss={stores.update.forget} />
          </div>
        ) : null}
        <div data-slot="streaming-banner">
          <StreamingUpdateBanner openSettings={openSettings} />
        </div>
        <RunStateBanner />
        {page === 'dashboard' ? (
          <DashboardHeader search={search} setSearch={setSearch} sortBy={sortBy} setSortBy={changeSort} />
        ) : null}
        {scan.phase ? <ScanPhaseStrip phase={scan.phase} /> : null}
        <main class="page-area">
          <PageView page={page} search={search} sortBy={sortBy} drawerOpen={openGame !== null} openGame={setPicked} />
        </main>
      </div>
      {openGame ? <GameDrawer view={openGame} onClose={closeDrawer} onChanged={reload} /> : null}
    </div>
  );
}
