// The desktop face: the sidebar on the left; the main column with the banners,
// the dashboard toolbar, the scan phase strip and the scrolling page area; the
// game drawer above everything while a game is open. The controller's Start
// button moves to the next page and B closes the drawer, except while a
// choice dialog is open.

import { useEffect } from 'preact/hooks';
import type { Bridge } from '../bridge';
import { openChoiceDialogs } from '../dialogs/openCount';
import type { SortKey } from '../lib/storage';
import { useStore } from '../lib/store';
import type { ScanStateStore } from '../stores/scanState';
import { DashboardHeader } from './DashboardHeader';
import { PageView } from './PageView';
import { nextPage, type DesktopPage } from './rootEvents';
import { ScanPhaseStrip } from './ScanPhaseStrip';
import { Sidebar } from './Sidebar';
import type { GameView, SwitchProgress, UpdateInfo } from './types';

export interface DashboardActions {
  scan: () => void;
  backupAll: () => void;
  openBackups: () => void;
}

export interface DesktopFaceProps {
  app: Bridge['App'];
  on: Bridge['on'];
  scan: ScanStateStore;
  games: GameView[];
  reload: () => void;
  update: UpdateInfo | null;
  forgetUpdate: () => void;
  switchStatus: unknown;
  switchProgress: SwitchProgress | null;
  page: DesktopPage;
  setPage: (page: DesktopPage) => void;
  openGame: GameView | null;
  setOpenGame: (game: GameView | null) => void;
  scanned: boolean;
  sortBy: SortKey;
  setSortBy: (key: SortKey) => void;
  search: string;
  setSearch: (text: string) => void;
  actions: DashboardActions;
}

export function DesktopFace(props: DesktopFaceProps) {
  const { page, setPage, setOpenGame, on } = props;
  const scan = useStore(props.scan);

  useEffect(
    () =>
      on('controller:button', (p: any) => {
        if (openChoiceDialogs() > 0) return;
        if (p?.button === 'start') setPage(nextPage(page));
        else if (p?.button === 'b') setOpenGame(null);
      }),
    [on, page, setPage, setOpenGame],
  );

  const switchConnected = Boolean((props.switchStatus as { connected?: boolean } | null)?.connected);

  return (
    <div class="desktop" data-face="desktop" data-page={page}>
      <Sidebar app={props.app} page={page} navigate={setPage} switchConnected={switchConnected} />
      <div class="main-column">
        {/* Program-update, streaming-host and run-state banners take these places. */}
        {props.update?.available ? <div data-slot="update-banner" /> : null}
        <div data-slot="streaming-banner" />
        <div data-slot="run-state-banner" />
        {page === 'dashboard' ? (
          <DashboardHeader
            scanning={scan.scanning}
            actions={props.actions}
            search={props.search}
            setSearch={props.setSearch}
            sortBy={props.sortBy}
            setSortBy={props.setSortBy}
          />
        ) : null}
        {scan.phase ? <ScanPhaseStrip phase={scan.phase} /> : null}
        <main class="page-area">
          <PageView
            page={page}
            games={props.games}
            scanned={props.scanned} search={props.search}
            openGame={setOpenGame}
            switchProgress={props.switchProgress}
          />
        </main>
      </div>
      {props.openGame ? (
        <div data-slot="game-drawer" data-game-id={props.openGame.game?.id} data-game-name={props.openGame.game?.name} />
      ) : null}
    </div>
  );
}
