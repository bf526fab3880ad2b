// The desktop face's pages, listed once: their order (the sidebar's, and the
// one the controller's Start button walks), the sidebar's label and sign, and
// what each shows in the scrolling page area. A page whose screen is still to
// come has no view and keeps its place (data-slot="page-<name>"). The console
// face's overlays are listed in consoleOverlays.tsx.

import type { JSX } from 'preact';
import { BackupsPage } from '../backups/BackupsPage';
import { fixed } from '../i18n/language';
import { LibraryGrid } from '../library/LibraryGrid';
import type { SortKey } from '../lib/storage';
import { useStore } from '../lib/store';
import type { GameView } from '../records';
import { SettingsPage } from '../settings/SettingsPage';
import { StoragePage } from '../storage/StoragePage';
import { StoresPage } from '../storelibrary/StoresPage';
import { useStores } from '../stores/page';
import { SwitchPage } from '../switch/SwitchPage';

// What the desktop face hands to the page it shows.
export interface PageViewProps {
  search: string;
  sortBy: SortKey;
  drawerOpen: boolean;
  openGame: (game: GameView) => void;
}

function DashboardView({ search, sortBy, drawerOpen, openGame }: PageViewProps) {
  const { games, scanned } = useStore(useStores().games);
  return (
    <LibraryGrid
      games={games}
      search={search}
      sortBy={sortBy}
      scanned={scanned}
      drawerOpen={drawerOpen}
      onOpen={openGame}
    />
  );
}

function SwitchView() {
  const stores = useStores();
  const { games } = useStore(stores.games);
  const progress = useStore(stores.switchState).progress;
  return (
    <div data-slot="page-switch" data-progress={progress ? `${progress.done ?? 0}/${progress.total ?? 0}` : ''}>
      <SwitchPage games={games} />
    </div>
  );
}

function BackupsView() {
  const { games } = useStore(useStores().games);
  return <BackupsPage games={games} />;
}

// The desktop page opens no console pickers: it has none to ask for.
function SettingsView() {
  return <SettingsPage />;
}

interface PageEntry {
  page: string;
  // A dictionary key when `dict`, else the text itself.
  label: string;
  dict?: boolean;
  sign: string;
  View?: (props: PageViewProps) => JSX.Element;
}

export const pages = [
  { page: 'dashboard', label: 'nav.dashboard', dict: true, sign: '▦', View: DashboardView },
  { page: 'stores', label: fixed('Магазины'), sign: '🛒', View: StoresPage },
  { page: 'storage', label: fixed('Хранилище'), sign: '💽', View: StoragePage },
  { page: 'switch', label: fixed('Switch'), sign: '🎮', View: SwitchView },
  { page: 'backups', label: 'nav.backups', dict: true, sign: '⛁', View: BackupsView },
  { page: 'settings', label: 'nav.settings', dict: true, sign: '⚙', View: SettingsView },
] as const satisfies readonly PageEntry[];

export type DesktopPage = (typeof pages)[number]['page'];

// The page after `page`, wrapping from the last to the first.
export function nextPage(page: DesktopPage): DesktopPage {
  const at = pages.findIndex((p) => p.page === page);
  return pages[(at + 1) % pages.length].page;
}

// The page area's content for `page`.
export function PageView({ page, ...props }: PageViewProps & { page: DesktopPage }) {
  const entry: PageEntry | undefined = pages.find((p) => p.page === page);
  if (!entry?.View) return <div class="page-placeholder" data-slot={`page-${page}`} />;
  return <entry.View {...props} />;
}
