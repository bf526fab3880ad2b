// The page's stores as one set, handed down the component tree by context so
// that a screen reads what it needs without its parent passing it along.
// The page uses `pageStores`, bound to the real program; tests make their own
// set over a fake bridge and give it to AppRoot.
//
//   const { games } = useStores();
//   const { games: list } = useStore(games);

import { createContext } from 'preact';
import { useContext } from 'preact/hooks';
import { App as pageApp, link as pageLink, on as pageOn, type Bridge, type LinkState } from '../bridge';
import { createStore } from '../lib/store';
import { createControllerBus, type ControllerBus } from '../controller/bus';
import { pageControllerBus } from '../controller/pageBus';
import { createRunStateStore, type RunStateStore } from '../run/runState';
import { createGamesStore, type GamesStore } from './games';
import { createScanStateStore, scanState, type ScanStateStore } from './scanState';
import { createStreamingStatusStore, type StreamingStatusStore } from './streaming';
import { createSwitchStateStore, type SwitchStateStore } from './switchState';
import { createUpdateStore, type UpdateStore } from './update';

export interface PageStores {
  app: Bridge['App'];
  on: Bridge['on'];
  games: GamesStore;
  scan: ScanStateStore;
  update: UpdateStore;
  switchState: SwitchStateStore;
  // The streaming host's status.
  streaming: StreamingStatusStore;
  // The controller's events for the screens that listen.
  controller: ControllerBus;
  // The running game.
  run: RunStateStore;
  // Whether the page still reaches the program.
  link: Bridge['link'];
}

export interface PageStoreOptions {
  scan?: ScanStateStore;
  controller?: ControllerBus;
  // Delay before a finished Switch progress disappears.
  switchProgressClearMs?: number;
  // The bridge's link state (else one that stays "ok").
  link?: Bridge['link'];
}

export function createPageStores(app: Bridge['App'], on: Bridge['on'], opts: PageStoreOptions = {}): PageStores {
  return {
    app,
    on,
    games: createGamesStore(app, on),
    scan: opts.scan ?? createScanStateStore(app, on),
    update: createUpdateStore(app, on),
    switchState: createSwitchStateStore(app, on, opts.switchProgressClearMs),
    streaming: createStreamingStatusStore(app, on),
    controller: opts.controller ?? createControllerBus(app, on),
    run: createRunStateStore(app, on),
    link: opts.link ?? createStore<LinkState>('ok'),
  };
}

// Subscribes every store to the program and starts their first fetches.
export function connectPageStores(stores: PageStores): void {
  for (const store of [stores.games, stores.scan, stores.update, stores.switchState, stores.controller, stores.run]) {
    store.connect();
  }
}

export const pageStores = createPageStores(pageApp, pageOn, {
  scan: scanState,
  controller: pageControllerBus,
  link: pageLink,
});

export const StoresContext = createContext<PageStores>(pageStores);

export function useStores(): PageStores {
  return useContext(StoresContext);
}
