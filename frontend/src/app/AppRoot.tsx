// The page root: picks the desktop or the console face once, owns the game
// list and the desktop page state, reloads the list on library events and
// raises the library-wide toasts.

import { useEffect, useRef, useState } from 'preact/hooks';
import { App as pageApp, on as pageOn, type Bridge } from '../bridge';
import { setLanguage, t } from '../i18n/language';
import { readSortBy, writeSortBy, type SortKey } from '../lib/storage';
import { scanState as pageScanState, type ScanStateStore } from '../stores/scanState';
import { ConsoleFace } from './ConsoleFace';
import { DesktopFace } from './DesktopFace';
import { reconcileDoneToast, refreshOpenGame, reloadEvents, reverseDoneToast, scanDoneToast, type DesktopPage } from './rootEvents';
import { ToastHost } from './ToastHost';
import type { GameView, SwitchProgress, UpdateInfo } from './types';

export interface AppRootProps {
  app?: Bridge['App'];
  on?: Bridge['on'];
  scan?: ScanStateStore;
  // Delay before a finished Switch progress disappears; tests shorten nothing,
  // they drive timers instead.
  progressClearMs?: number;
}

type Face = 'unknown' | 'desktop' | 'console';

export function AppRoot({ app = pageApp, on = pageOn, scan = pageScanState, progressClearMs = 1200 }: AppRootProps) {
  const [face, setFace] = useState<Face>('unknown');
  const [games, setGames] = useState<GameView[]>([]);
  const [update, setUpdate] = useState<UpdateInfo | null>(null);
  const [switchStatus, setSwitchStatus] = useState<unknown>(null);
  const [switchProgress, setSwitchProgress] = useState<SwitchProgress | null>(null);
  const [page, setPage] = useState<DesktopPage>('dashboard');
  const [openGame, setOpenGame] = useState<GameView | null>(null);
  const [scanned, setScanned] = useState(false);
  const [sortBy, setSortBy] = useState<SortKey>(() => readSortBy());
  const [search, setSearch] = useState('');
  const alive = useRef(true);

  const toast = (level: string, message: string) =>
    app.Toast(level, message).catch((err: unknown) => console.error('Toast:', err));

  const reload = () =>
    app.ListGames().then(
      (list: GameView[] | null) => {
        if (!alive.current) return;
        const next = Array.isArray(list) ? list : [];
        setGames(next);
        setOpenGame((open) => refreshOpenGame(open, next));
      },
      (err: unknown) => console.error('ListGames:', err),
    );

  useEffect(() => {
    alive.current = true;
    let faceChosen = false;
    const chooseFace = (f: Face) => {
      if (faceChosen || !alive.current) return;
      faceChosen = true;
      setFace(f);
    };
    let clearTimer: ReturnType<typeof setTimeout> | undefined;

    app.GetConfig().then(
      (cfg: any) => {
        if (cfg?.language) setLanguage(cfg.language);
      },
      (err: unknown) => console.error('GetConfig:', err),
    );
    app.GetShellModeStatus().then(
      (status: any) => chooseFace(status?.runningAsShell ? 'console' : 'desktop'),
      () => chooseFace('desktop'),
    );
    app.GetSwitchStatus().then(
      (status: unknown) => alive.current && setSwitchStatus(status),
      (err: unknown) => console.error('GetSwitchStatus:', err),
    );
    app.GetCachedUpdate().then(
      (info: UpdateInfo | null) => {
        if (alive.current && info?.available === true) setUpdate(info);
      },
      (err: unknown) => console.error('GetCachedUpdate:', err),
    );
    reload();

    const offs = [
      ...reloadEvents.map((name) => on(name, () => reload())),
      on('scan:done', (p) => toast('info', scanDoneToast(t('toast.scanDone'), p))),
      on('reverse:done', (p) => {
        toast('success', reverseDoneToast(p));
        setScanned(true);
      }),
      on('reconcile:done', (p) => toast('info', reconcileDoneToast(p))),
      on('update:available', (p) => setUpdate(p ?? null)),
      on('switch:status', (p) => setSwitchStatus(p)),
      on('switch:progress', (p: SwitchProgress) => {
        setSwitchProgress(p);
        const total = Number(p?.total) || 0;
        if (total > 0 && (Number(p?.done) || 0) >= total) {
          clearTimeout(clearTimer);
          // Clears this finished progress; a newer one that arrived since stays.
          clearTimer = setTimeout(() => setSwitchProgress((held) => (held === p ? null : held)), progressClearMs);
        }
      }),
    ];
    return () => {
      alive.current = false;
      clearTimeout(clearTimer);
      offs.forEach((off) => off());
    };
  }, []);

  const changeSort = (key: SortKey) => {
    setSortBy(key);
    writeSortBy(key);
  };

  const actions = {
    scan: () =>
      scan.start().then((answer) => {
        if (answer === 'failed') toast('error', t('toast.scanFailed'));
      }),
    backupAll: () => {
      toast('info', t('toast.backupStart'));
      app.BackupAll().then(
        (created: unknown) => {
          toast('success', `${t('toast.backupDone')} (${Number(created) || 0})`);
          reload();
        },
        (err: unknown) => console.error('BackupAll:', err),
      );
    },
    openBackups: () => app.OpenBackupFolder().catch((err: unknown) => console.error('OpenBackupFolder:', err)),
  };

  if (face === 'unknown') return <div class="vt-blank" data-face="unknown" />;

  if (face === 'console') {
    return (
      <>
        <ConsoleFace games={games} reload={reload} update={update} forgetUpdate={() => setUpdate(null)} switchStatus={switchStatus} />
        <ToastHost on={on} />
      </>
    );
  }

  return (
    <>
      <DesktopFace
        app={app}
        on={on}
        scan={scan}
        games={games}
        reload={reload}
        update={update}
        forgetUpdate={() => setUpdate(null)}
        switchStatus={switchStatus}
        switchProgress={switchProgress}
        page={page}
        setPage={setPage}
        openGame={openGame}
        setOpenGame={setOpenGame}
        scanned={scanned}
        sortBy={sortBy}
        setSortBy={changeSort}
        search={search}
        setSearch={setSearch}
        actions={actions}
      />
      <ToastHost on={on} />
    </>
  );
}
