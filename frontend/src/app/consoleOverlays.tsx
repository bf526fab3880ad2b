// The console face's overlays, listed once: the console form of a desktop
// page (the page it mirrors named) and the console's own menus, with the layer
// each stands on. Only the console face reads this list, so it loads with that
// face and not with the desktop's first screen.

import type { JSX } from 'preact';
import { ConsoleBackupsOverlay } from '../backups/ConsoleBackupsOverlay';
import { ConsoleSwitchOverlay } from '../console/ConsoleSwitchOverlay';
import { DevicesMenu, type DeviceRequest } from '../console/DevicesMenu';
import { LayerScope, layerLevels } from '../console/layers';
import { PowerMenu } from '../console/PowerMenu';
import { GameDrawer } from '../drawer/GameDrawer';
import { useStore } from '../lib/store';
import type { GameView } from '../records';
import { ConsoleSettingsOverlay } from '../settings/ConsoleSettingsOverlay';
import type { BeepName } from '../sound/engine';
import { ConsoleStorageOverlay } from '../storage/ConsoleStorageOverlay';
import { ConsoleStoresOverlay } from '../storelibrary/ConsoleStoresOverlay';
import { useStores } from '../stores/page';
import type { DesktopPage } from './pages';

// What the console shell hands to the overlay it shows.
export interface ConsoleOverlayProps {
  // Closes the overlay without a sound.
  onClose: () => void;
  play: (name: BeepName) => void;
  now?: () => number;
  sounds: { play(name: 'move' | 'select' | 'back'): void };
  // The selected game of the strip (the details drawer's game).
  view: GameView | undefined;
  launch: (gameId: string, installationId: string) => void;
  deviceRequest: (request: DeviceRequest) => void;
  pickers: { onOpenMonitorPicker: () => void; onOpenAudioPicker: () => void; onOpenBluetoothPicker: () => void };
  exitShell: () => void;
  armSuppression: () => void;
}

// The game drawer, a screen of its own above the main one.
function DetailsOverlay({ view, onClose }: ConsoleOverlayProps) {
  const stores = useStores();
  if (!view) return null;
  return (
    <div class="console-level" style={{ zIndex: layerLevels.drawer }}>
      <LayerScope level={layerLevels.drawer}>
        <GameDrawer view={view} onClose={onClose} onChanged={() => void stores.games.reload()} />
      </LayerScope>
    </div>
  );
}

function SwitchOverlay({ onClose, play, now }: ConsoleOverlayProps) {
  const stores = useStores();
  const { games } = useStore(stores.games);
  const status = useStore(stores.switchState).status;
  const close = () => {
    play('back');
    onClose();
  };
  return <ConsoleSwitchOverlay status={status} games={games} onClose={close} play={play} now={now} />;
}

function BackupsOverlay({ onClose, play, now }: ConsoleOverlayProps) {
  const { games } = useStore(useStores().games);
  return <ConsoleBackupsOverlay games={games} onClose={onClose} play={play} now={now} />;
}

interface ConsoleOverlayEntry {
  overlay: string;
  // The desktop page this overlay is the console form of.
  page?: DesktopPage;
  // The layer a screen built without layers is scoped to; the others
  // register their own.
  scope?: number;
  // Drawn over the whole window instead of the main screen.
  alone?: boolean;
  View: (props: ConsoleOverlayProps) => JSX.Element | null;
}

export const consoleOverlays = [
  { overlay: 'details', View: DetailsOverlay },
  { overlay: 'switch', page: 'switch', View: SwitchOverlay },
  { overlay: 'backups', page: 'backups', scope: layerLevels.overlay, View: BackupsOverlay },
  {
    overlay: 'storage',
    page: 'storage',
    scope: layerLevels.overlay,
    View: ({ onClose, play, now }: ConsoleOverlayProps) => (
      <ConsoleStorageOverlay onClose={onClose} play={play} now={now} />
    ),
  },
  {
    overlay: 'settings',
    page: 'settings',
    scope: layerLevels.overlay,
    alone: true,
    View: ({ onClose, sounds, pickers }: ConsoleOverlayProps) => (
      <ConsoleSettingsOverlay onClose={onClose} sounds={sounds} {...pickers} />
    ),
  },
  {
    overlay: 'devices',
    View: ({ deviceRequest, onClose, play, now }: ConsoleOverlayProps) => (
      <DevicesMenu onRequest={deviceRequest} onClose={onClose} play={play} now={now} />
    ),
  },
  {
    overlay: 'library',
    page: 'stores',
    scope: layerLevels.overlay,
    View: ({ onClose, launch, play, now }: ConsoleOverlayProps) => (
      <ConsoleStoresOverlay onClose={onClose} onLaunch={launch} play={play} now={now} />
    ),
  },
  {
    overlay: 'power',
    View: ({ onClose, exitShell, armSuppression, play, now }: ConsoleOverlayProps) => (
      <PowerMenu onClose={onClose} onExit={exitShell} armSuppression={armSuppression} play={play} now={now} />
    ),
  },
] as const satisfies readonly ConsoleOverlayEntry[];

export type ConsoleOverlay = (typeof consoleOverlays)[number]['overlay'];

// The console overlay `overlay` in its layer; nothing for 'none'.
export function ConsoleOverlayView({ overlay, ...props }: ConsoleOverlayProps & { overlay: ConsoleOverlay | 'none' }) {
  const entry: ConsoleOverlayEntry | undefined = consoleOverlays.find((o) => o.overlay === overlay);
  if (!entry) return null;
  const view = <entry.View {...props} />;
  return entry.scope === undefined ? view : <LayerScope level={entry.scope}>{view}</LayerScope>;
}

// Whether `overlay` is drawn over the whole window instead of the main screen.
export function overlayStandsAlone(overlay: ConsoleOverlay | 'none'): boolean {
  const entry: ConsoleOverlayEntry | undefined = consoleOverlays.find((o) => o.overlay === overlay);
  return entry?.alone === true;
}
