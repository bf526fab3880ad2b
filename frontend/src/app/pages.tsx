// The desktop face's pages, listed once: their order (the sidebar's, and the
// one the controller's Start button walks), the sidebar's label and sign, and
// what each shows in the scrolling page area. A page whose screen is still to
// come has no view and keeps its place (data-slot="page-<name>"). The console
// face's overlays are listed in consoleOverlays.tsx.

import type { JSX } from 'preact';
import { fixed } from '../i18n/language';
import { LibraryGrid } from '../library/LibraryGrid';
import type { SortKey } from '../lib/storage';
import { useStore } from '../lib/store';
import type { GameView } from '../records';
import { useStores } from '../stores/page';
import { later } from './later';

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

// Every page but the dashboard is a chunk of its own, fetched after the first
// screen is painted (preloadPages) or when the page is first shown.
const storesPage = later('StoresPage', () => import('../storelibrary/StoresPage').then((m) => m.StoresPage));
const storagePage = later('StoragePage', () => import('../storage/StoragePage').then((m) => m.StoragePage));
const switchPage = later('SwitchPage', () => import('../switch/SwitchPage').then((m) => m.SwitchPage));
const backupsPage = later('BackupsPage', () => import('../backups/BackupsPage').then((m) => m.BackupsPage));
const settingsPage = later('SettingsPage', () => import('../settings/SettingsPage').then((m) => m.SettingsPage));

// Fetches the chunks of every page but the dashboard.
export function preloadPages(): Promise<void> {
  return Promise.all([storesPage, storagePage, switchPage, backupsPage, settingsPage].map((p) => p.preload())).then(
    () => {},
  );
}

function SwitchView() {
  const stores = useStores();
  const { games } = useStore(stores.games);
  const progress = useStore(stores.switchState).progress;
  return (
    <div data-slot="page-switch" data-progress={progress ? `${progress.done ?? 0}/${progress.total ?? 0}` : ''}>
      <switchPage.View games={games} />
    </div>
  );
}

function BackupsView() {
  const { games } = useStore(useStores().games);
  return <backupsPage.View games={games} />;
}

// The desktop page opens no console pickers: it has none to ask for.
function SettingsView() {
  return <settingsPage.View />;
}

interface PageEntry {
  page: string;
  // A dictionary key when `dict`, else the text itself.
  label: string;
  dict?: boolean;
  sign: string;
  View?: (props: PageViewProps) => JSX.Element | null;
}

export const pages = [
  { page: 'dashboard', label: 'nav.dashboard', dict: true, sign: '▦', View: DashboardView },
  { page: 'stores', label: fixed('Магазины'), sign: '🛒', View: storesPage.View },
  { page: 'storage', label: fixed('Хранилище'), sign: '💽', View: storagePage.View },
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
