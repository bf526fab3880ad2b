// The page root: connects the page stores, picks the desktop or the console
// face once, follows the settings language, raises the library-wide toasts
// and says when the page cannot reach the program. Every screen below reads
// the shared state from the stores.

import { useEffect, useState } from 'preact/hooks';
import { setLanguage, t } from '../i18n/language';
import { connectPageStores, pageStores, StoresContext, type PageStores } from '../stores/page';
import { raiseToast } from './actions';
import { ConsoleFace } from './ConsoleFace';
import { DesktopFace } from './DesktopFace';
import { reconcileDoneToast, reverseDoneToast, scanDoneToast } from './rootEvents';
import { LaunchFailureWatcher } from '../run/LaunchFailureWatcher';
import { LinkLostBanner } from './LinkLostBanner';
import { ToastHost } from './ToastHost';

export interface AppRootProps {
  stores?: PageStores;
}

type Face = 'unknown' | 'desktop' | 'console';

export function AppRoot({ stores = pageStores }: AppRootProps) {
  const [face, setFace] = useState<Face>('unknown');

  useEffect(() => {
    const { app, on } = stores;
    let alive = true;
    let faceChosen = false;
    const chooseFace = (f: Face) => {
      if (faceChosen || !alive) return;
      faceChosen = true;
      setFace(f);
    };

    // The stores first: the game list, the largest answer, is asked for
    // before the settings and the face.
    connectPageStores(stores);
    app.GetConfig().then(
      (cfg) => {
        if (cfg?.language) setLanguage(cfg.language);
      },
      (err: unknown) => console.error('GetConfig:', err),
    );
    app.GetShellModeStatus().then(
      (status) => chooseFace(status?.runningAsShell ? 'console' : 'desktop'),
      () => chooseFace('desktop'),
    );

    const offs = [
      on('scan:done', (p) => raiseToast(stores, 'info', scanDoneToast(t('toast.scanDone'), p))),
      on('reverse:done', (p) => raiseToast(stores, 'success', reverseDoneToast(p))),
      on('reconcile:done', (p) => raiseToast(stores, 'info', reconcileDoneToast(p))),
    ];
    return () => {
      alive = false;
      offs.forEach((off) => off());
    };
  }, [stores]);

  if (face === 'unknown') return <div class="vt-blank" data-face="unknown" />;

  return (
    <StoresContext.Provider value={stores}>
      {face === 'console' ? <ConsoleFace /> : <DesktopFace />}
      <LaunchFailureWatcher />
      <ToastHost on={stores.on} />
      <LinkLostBanner />
    </StoresContext.Provider>
  );
}
