// The page root: connects the page stores, picks the desktop or the console
// face once, follows the settings language, raises the library-wide toasts
// and says when the page cannot reach the program. Every screen below reads
// the shared state from the stores.

import { useLayoutEffect, useState } from 'preact/hooks';
import { setLanguage, t } from '../i18n/language';
import { connectPageStores, pageStores, StoresContext, type PageStores } from '../stores/page';
import { raiseToast } from './actions';
import { DesktopFace } from './DesktopFace';
import { reconcileDoneToast, reverseDoneToast, scanDoneToast } from './rootEvents';
import { LaunchFailureWatcher } from '../run/LaunchFailureWatcher';
import { LinkLostBanner } from './LinkLostBanner';
import { ToastHost } from './ToastHost';

export interface AppRootProps {
  stores?: PageStores;
  // Called once, after the face has first been drawn.
  onShown?: () => void;
}

type Face = 'unknown' | 'desktop' | 'console';

// The console face's code (the shell and its overlays, a good part of the
// page's script) is a chunk of its own, fetched only when the program runs as
// the shell: the desktop's first screen neither evaluates nor compiles it.
type ConsoleFaceModule = typeof import('./ConsoleFace');
let consoleFace: ConsoleFaceModule['ConsoleFace'] | null = null;
function loadConsoleFace(): Promise<void> {
  return import('./ConsoleFace').then((m) => void (consoleFace = m.ConsoleFace));
}

// How long the face waits for the first game list before it is shown
// without it (a program that does not answer).
export const listWaitMs = 3000;

export function AppRoot({ stores = pageStores, onShown }: AppRootProps) {
  const [face, setFace] = useState<Face>('unknown');
  // After the frame that draws the face: a task queued from that frame's
  // animation callbacks runs once it has been painted.
  const drawn = face !== 'unknown';
  useLayoutEffect(() => {
    if (!drawn || !onShown) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const frame = requestAnimationFrame(() => (timer = setTimeout(onShown)));
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, [drawn]);

  // A layout effect: the calls go out with the first render, not after the
  // blank page's first paint, since the face waits for their answers.
  useLayoutEffect(() => {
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
    // The face is drawn once the first game list is in as well (or failed,
    // or is late), so that it is laid out and painted once, with its tiles,
    // instead of empty first and again for the list.
    let timer: ReturnType<typeof setTimeout> | undefined;
    const listed = Promise.race([
      stores.games.loaded(),
      new Promise<void>((resolve) => (timer = setTimeout(resolve, listWaitMs))),
    ]).finally(() => clearTimeout(timer));
    const shown = app.GetShellModeStatus().then(
      (status): Face | Promise<Face> =>
        status?.runningAsShell
          ? loadConsoleFace().then(
              (): Face => 'console',
              // Only a broken build lacks the chunk: the desktop face still works.
              (err: unknown): Face => (console.error('console face:', err), 'desktop'),
            )
          : 'desktop',
      (): Face => 'desktop',
    );
    void Promise.all([shown, listed]).then(([f]) => chooseFace(f));

    const offs = [
      on('scan:done', (p) => raiseToast(stores, 'info', scanDoneToast(t('toast.scanDone'), p))),
      on('reverse:done', (p) => raiseToast(stores, 'success', reverseDoneToast(p))),
      on('reconcile:done', (p) => raiseToast(stores, 'info', reconcileDoneToast(p))),
      on('backup:root-unreachable', (p) => raiseToast(stores, 'error', p.error)),
      on('watcher:backup-failed', (p) => raiseToast(stores, 'error', p.error)),
    ];
    return () => {
      alive = false;
      clearTimeout(timer);
      offs.forEach((off) => off());
    };
  }, [stores]);

  if (face === 'unknown') return <div class="vt-blank" data-face="unknown" />;
  const ConsoleFace = consoleFace;

  return (
    <StoresContext.Provider value={stores}>
      {face === 'console' && ConsoleFace ? <ConsoleFace /> : <DesktopFace />}
      <LaunchFailureWatcher />
      <ToastHost on={stores.on} />
      <LinkLostBanner />
    </StoresContext.Provider>
  );
}
