// The console face: a full-window, controller-first screen drawn for a
// television at 1920 × 1080 and scaled to the window (the page's root font
// size is 16 px times the scale while it is shown, so every rem scales). The
// installed games stand as a strip of covers under the selected game's hero
// area; eight round buttons open the console's overlays. The shell steps back
// (minimised, muted) while a game is in front and comes back when it ends,
// and it asks which monitor to keep at start and when the displays change.

import { useCallback, useEffect, useLayoutEffect, useMemo, useState } from 'preact/hooks';
import { raiseToast, runDeps } from '../app/actions';
import { ConsoleOverlayView, overlayStandsAlone, type ConsoleOverlay } from '../app/consoleOverlays';
import { createThrottle, useButton, useControllerConnected, useControllerKind, useNav } from '../controller/bus';
import { comeBack, stepAside } from '../controller/place';
import type { MonitorPickPrep } from '../devices/model';
import { fixed } from '../i18n/language';
import { errorText } from '../lib/errors';
import { removeText, StorageKeys } from '../lib/storage';
import { useStore } from '../lib/store';
import { relabel } from '../controller/bus';
import { elapsedText, isActive, launchFlow, returnToGame, setAfterLaunchHook } from '../run/runState';
import { ambientLoop, soundEngine } from '../sound';
import type { BeepName } from '../sound/engine';
import { useStores } from '../stores/page';
import { AudioPicker } from './AudioPicker';
import { BluetoothPicker } from './BluetoothPicker';
import { ConsoleBackdrop } from './ConsoleBackdrop';
import { ConsoleUpdateDialog } from './ConsoleUpdateDialog';
import { CornerMenu, type CornerButton } from './CornerMenu';
import type { DeviceRequest } from './DevicesMenu';
import { GameCarousel } from './GameCarousel';
import { GameHero } from './GameHero';
import { PowerGlyph } from './glyphs';
import { fromTextField, layerLevels, useLayer, watchKeys } from './layers';
import { MonitorPicker } from './MonitorPicker';
import { carouselList, heldPhase, lifecycleEffect, scaleFor, wheelStep } from './shellModel';
import { VolumeOverlay } from './VolumeOverlay';
import './console.css';

// The overlays are listed in app/pages.tsx.
export type Overlay = 'none' | ConsoleOverlay;

export const displayDebounceMs = 3000;
export const reassertWindowMs = 30000;
export const suppressMs = 20000;
export const backdropRestMs = 180;

export interface SoundsLike {
  play(name: BeepName): void;
  getPreference(): boolean;
  setPreference(on: boolean): void;
  onPreference(cb: (on: boolean) => void): () => void;
  setMasterMuted(muted: boolean): void;
}

export interface ConsoleShellProps {
  // For tests: the sounds, the ambient loop and the throttles' clock.
  sounds?: SoundsLike;
  ambient?: { start(): unknown; stop(): void };
  now?: () => number;
}

const cornerKeys = ['sound', 'devices', 'library', 'switch', 'backups', 'storage', 'settings', 'power'] as const;

export function ConsoleShell({ sounds = soundEngine, ambient = ambientLoop, now }: ConsoleShellProps) {
  const stores = useStores();
  const { app, on } = stores;
  const play = useCallback((n: BeepName) => sounds.play(n), [sounds]);
  const { games } = useStore(stores.games);
  const update = useStore(stores.update);
  const switchStatus = useStore(stores.switchState).status;
  const streaming = useStore(stores.streaming);
  const run = useStore(stores.run);
  const connected = useControllerConnected(stores.controller);
  const kind = useControllerKind(stores.controller);
  const [soundOn, setSoundOn] = useState(() => sounds.getPreference());

  const list = useMemo(() => carouselList(games), [games]);
  const [activeIndex, setActiveIndex] = useState(0);
  const active = Math.min(activeIndex, Math.max(0, list.length - 1));
  const [overlay, setOverlay] = useState<Overlay>('none');
  const [corner, setCorner] = useState(-1);
  const [pick, setPick] = useState<MonitorPickPrep | null>(null);
  const [audioOpen, setAudioOpen] = useState(false);
  const [btOpen, setBtOpen] = useState(false);
  const [volumeOpen, setVolumeOpen] = useState(false);
  const [gameInFront, setGameInFront] = useState(false);
  const [size, setSize] = useState(() => ({ w: window.innerWidth, h: window.innerHeight }));
  const scale = scaleFor(size.w, size.h) || 1;
  // The backdrop follows the selection once it rests: while the pad's repeat
  // walks the strip, a new full-window picture per step would cost more than
  // the step itself.
  const [backdropView, setBackdropView] = useState(() => list[active]);
  useEffect(() => {
    const next = list[active];
    if (next === backdropView) return;
    if (!backdropView || !next) {
      setBackdropView(next);
      return;
    }
    const timer = setTimeout(() => setBackdropView(next), backdropRestMs);
    return () => clearTimeout(timer);
  }, [list, active]);

  // What the event handlers read between renders.
  const [s] = useState(() => ({
    alive: true,
    active: 0,
    count: 0,
    corner: -1,
    gameInFront: false,
    lastPicked: '',
    lastPickTime: 0,
    // When the last pick that chose nothing ended: the layout it put back
    // is reported as a change of its own for a while after.
    lastSkipTime: -Infinity,
    // A monitor pick is being prepared or its picker is shown.
    picking: false,
    // The overlay a picker was opened from (the settings overlay, the
    // devices menu), shown again when it closes, at the control that opened
    // the picker: the overlay steps aside for the picker.
    returnTo: '' as ConsoleOverlay | '',
    suppressUntil: 0,
    displayTimer: undefined as ReturnType<typeof setTimeout> | undefined,
    cornerThrottle: createThrottle(100, now),
    wheelThrottle: createThrottle(150, now),
  }));
  s.active = active;
  s.count = list.length;
  s.corner = corner;
  useEffect(() => {
    if (activeIndex !== active) setActiveIndex(active);
  }, [active, activeIndex]);

  const frontGame = (front: boolean) => {
    s.gameInFront = front;
    if (s.alive) setGameInFront(front);
  };
  const toast = (level: 'error' | 'info' | 'success', text: string) => raiseToast(stores, level, text);

  // ---- scale ----
  useLayoutEffect(() => {
    const root = document.documentElement;
    const apply = () => {
      const w = window.innerWidth;
      const h = window.innerHeight;
      const scale = scaleFor(w, h) || 1;
      root.style.fontSize = `${16 * scale}px`;
      root.style.setProperty('--console-scale', String(scale));
      setSize({ w, h });
    };
    apply();
    window.addEventListener('resize', apply);
    return () => {
      window.removeEventListener('resize', apply);
      root.style.fontSize = '';
      root.style.removeProperty('--console-scale');
    };
  }, []);

  // ---- ambient loop ----
  const startAmbient = () => {
    if (s.alive && document.visibilityState !== 'hidden' && sounds.getPreference()) void ambient.start();
  };

  // ---- monitor pick ----
  // `asked`: the user asked for this pick (the devices menu's "Монитор", the
  // settings page, Escape), so a refusal is told, as the other pickers do;
  // the picks the shell starts itself fail quietly.
  const backFromPicker = () => {
    const to = s.returnTo;
    s.returnTo = '';
    if (to) comeBack(to);
    if (to && s.alive) setOverlay(to);
  };
  const startPick = async (asked = false) => {
    // One pick at a time: a second prepare would put the full layout back
    // under the choice being made and bring the picker back after it.
    if (s.picking) return;
    s.picking = true;
    let prep: MonitorPickPrep | null;
    try {
      prep = await app.PrepareMonitorPick();
    } catch (err) {
      s.picking = false;
      console.warn('PrepareMonitorPick failed', err);
      if (asked && s.alive) toast('error', fixed('Выбор монитора: ') + errorText(err));
      // The window may already span every monitor: end the spanning.
      app.CancelMonitorPick().catch(() => {});
      backFromPicker();
      return;
    }
    if (!s.alive) return;
    if (Array.isArray(prep?.monitors) && prep.monitors.length >= 2) {
      setPick(prep);
      return;
    }
    s.picking = false;
    app.CancelMonitorPick().catch(() => {});
    setPick(null);
    backFromPicker();
  };
  const pickDone = (id: string | null) => {
    s.picking = false;
    setPick(null);
    backFromPicker();
    if (id) {
      s.lastPicked = id;
      s.lastPickTime = Date.now();
    } else {
      s.lastPicked = '';
      s.lastSkipTime = Date.now();
    }
  };
  // A change that the pick itself causes (its prepare spans every monitor,
  // its end puts the layout back) never opens a picker: changes are not
  // heard while a pick is under way, nor within 30 s after one that chose
  // nothing; after one that chose, the choice is asserted again instead.
  const ownChange = () => s.picking || Date.now() - s.lastSkipTime < reassertWindowMs;
  const displayChanged = () => {
    if (Date.now() < s.suppressUntil || ownChange()) return;
    if (s.lastPicked && Date.now() - s.lastPickTime < reassertWindowMs) {
      app.MakeSoleMonitor(s.lastPicked).catch((err: unknown) => console.warn('re-assert monitor', err));
      return;
    }
    void startPick();
  };
  const armSuppression = () => {
    s.suppressUntil = Date.now() + suppressMs;
  };

  // ---- game lifecycle ----
  const minimize = () => {
    app.MinimizeSelf().catch((err: unknown) => console.warn('MinimizeSelf', err));
    sounds.setMasterMuted(true);
    frontGame(true);
  };
  const resume = () => {
    app.RestoreSelf().catch((err: unknown) => console.warn('RestoreSelf', err));
    frontGame(false);
    sounds.setMasterMuted(false);
    startAmbient();
  };

  useEffect(() => {
    s.alive = true;
    // The phase before the first change: the held one, or the program's
    // answer when the store has not heard it yet.
    let previous = heldPhase(stores.run.get());
    let changed = false;
    app.GetRunState().then(
      (st) => {
        if (!changed && typeof st?.phase === 'string' && st.phase) previous = heldPhase(st);
      },
      () => {},
    );
    const offs = [
      stores.run.onRaw((state) => {
        changed = true;
        const effect = lifecycleEffect(previous, state);
        previous = heldPhase(state);
        if (effect === 'resume') resume();
        else if (effect === 'unmute') {
          frontGame(false);
          sounds.setMasterMuted(false);
        } else if (effect === 'minimize') minimize();
        else if (effect === 'focus') {
          app.FocusRunningGame().catch(() => app.MinimizeSelf().catch(() => {}));
          sounds.setMasterMuted(true);
          frontGame(true);
        }
      }),
      on('playtime:changed', (p) => {
        if (p?.endedAt && !isActive(stores.run.get())) resume();
      }),
      on('display:changed', () => {
        if (ownChange()) return;
        clearTimeout(s.displayTimer);
        s.displayTimer = setTimeout(displayChanged, displayDebounceMs);
      }),
      on('shell:open-power-menu', () => {
        play('select');
        setOverlay('power');
      }),
      sounds.onPreference((on) => {
        setSoundOn(on);
        if (on) startAmbient();
        else ambient.stop();
      }),
    ];
    setAfterLaunchHook(minimize);

    // Keys reach the topmost console screen alone, so the first key is
    // heard through the layers.
    let offKeys = () => {};
    const firstInput = () => {
      startAmbient();
      offKeys();
      for (const name of ['pointerdown', 'wheel']) window.removeEventListener(name, firstInput, true);
    };
    offKeys = watchKeys(firstInput);
    for (const name of ['pointerdown', 'wheel']) window.addEventListener(name, firstInput, true);
    const visibility = () => (document.visibilityState === 'hidden' ? ambient.stop() : startAmbient());
    document.addEventListener('visibilitychange', visibility);

    startAmbient();
    void startPick();
    return () => {
      s.alive = false;
      offs.forEach((off) => off());
      setAfterLaunchHook(null);
      clearTimeout(s.displayTimer);
      offKeys();
      for (const name of ['pointerdown', 'wheel']) window.removeEventListener(name, firstInput, true);
      document.removeEventListener('visibilitychange', visibility);
      ambient.stop();
    };
  }, []);

  // ---- actions ----
  const open = (o: Overlay) => {
    play('select');
    setOverlay(o);
  };
  const launchActive = () => {
    const view = list[s.active];
    if (!view) return;
    play('select');
    const first = view.installations?.[0];
    if (!first) {
      toast('error', fixed('У игры нет установок'));
      return;
    }
    void launchFlow(runDeps(stores), view.game.id, first.id, view.game.name);
  };
  const launchFromLibrary = async (gameId: string, installationId: string) => {
    play('select');
    const name = games.find((g) => g.game.id === gameId)?.game.name ?? '';
    const answer = await launchFlow(runDeps(stores), gameId, installationId, name);
    if (answer === 'launched' || answer === 'focused') setOverlay('none');
  };
  const details = () => {
    if (list[s.active]) open('details');
  };
  const cornerActions: (() => void)[] = [
    () => {
      const next = !sounds.getPreference();
      sounds.setPreference(next);
      if (next) play('select');
    },
    ...cornerKeys.slice(1).map((k) => () => open(k as Overlay)),
  ];
  // The devices menu steps aside for what its card opens and comes back
  // on that card.
  const deviceRequest = (r: DeviceRequest) => {
    leaveFor();
    if (r === 'monitor') void startPick(true);
    else if (r === 'audio') setAudioOpen(true);
    else if (r === 'bluetooth') setBtOpen(true);
    else setVolumeOpen(true);
  };
  const exitShell = async () => {
    await app.RestoreMonitorConfig().catch((err: unknown) => console.warn('restore monitors', err));
    try {
      await app.DisableShellMode();
    } catch (err) {
      toast('error', fixed('Не удалось выключить shell mode: ') + errorText(err));
      return;
    }
    removeText(StorageKeys.soleMonitorId);
    await app.QuitApp().catch((err: unknown) => console.error('QuitApp', err));
  };

  // ---- input ----
  const moveActive = (delta: number) => {
    const next = Math.max(0, Math.min(s.count - 1, s.active + delta));
    if (next === s.active || s.count === 0) return;
    s.active = next;
    setActiveIndex(next);
    play('move');
  };
  const moveCorner = (delta: number) => {
    if (!s.cornerThrottle()) return;
    const next = Math.max(0, Math.min(7, s.corner + delta));
    if (next === s.corner) return;
    s.corner = next;
    setCorner(next);
    play('move');
  };
  const toCorner = (index: number) => {
    play('move');
    s.corner = index;
    setCorner(index);
  };
  const direction = (dir: string) => {
    if (s.corner < 0) {
      if (dir === 'left') moveActive(-1);
      else if (dir === 'right') moveActive(1);
      else if (dir === 'up') toCorner(0);
    } else {
      if (dir === 'left') moveCorner(-1);
      else if (dir === 'right') moveCorner(1);
      else if (dir === 'down') toCorner(-1);
    }
  };
  const pressA = () => {
    if (s.corner < 0) launchActive();
    else cornerActions[s.corner]?.();
  };

  const mayAct = useLayer(layerLevels.main, (e) => {
    if (fromTextField(e)) return;
    const keys: Record<string, () => void> = {
      'ArrowLeft': () => direction('left'),
      'ArrowRight': () => direction('right'),
      'ArrowUp': () => s.corner < 0 && toCorner(0),
      'ArrowDown': () => s.corner >= 0 && toCorner(-1),
      'Enter': pressA,
      'i': details,
      'I': details,
      'p': () => open('power'),
      'd': () => open('devices'),
      ',': () => open('settings'),
      'Escape': () => {
        if (s.gameInFront) return;
        play('select');
        void startPick(true);
      },
    };
    const act = keys[e.key];
    if (!act) return;
    e.preventDefault();
    act();
  });
  useNav(stores.controller, (dir) => mayAct() && direction(dir));
  useButton(stores.controller, (button) => {
    if (!mayAct()) return;
    const acts: Record<string, () => void> = {
      a: pressA,
      b: () => {
        if (s.corner < 0) return;
        play('back');
        s.corner = -1;
        setCorner(-1);
      },
      x: details,
      y: () => open('settings'),
      start: () => open('power'),
      back: () => open('devices'),
    };
    acts[button]?.();
  });
  useEffect(() => {
    const onWheel = (e: WheelEvent) => {
      if (!mayAct()) return;
      const step = wheelStep(e.deltaX, e.deltaY);
      if (step === 0 || !s.wheelThrottle()) return;
      moveActive(step);
    };
    window.addEventListener('wheel', onWheel, { passive: true });
    return () => window.removeEventListener('wheel', onWheel);
  }, []);

  const pickTile = useCallback(
    (i: number) => {
      if (i !== s.active) play('move');
      s.active = i;
      setActiveIndex(i);
      s.corner = -1;
      setCorner(-1);
    },
    [play],
  );
  const focusCorner = useCallback((i: number) => {
    s.corner = i;
    setCorner(i);
  }, []);
  // The menu keeps one trigger that always runs the latest actions.
  const [corners] = useState(() => ({ actions: cornerActions }));
  corners.actions = cornerActions;
  const activateCorner = useCallback((i: number) => corners.actions[i]?.(), []);

  // ---- view ----
  const switchConnected = switchStatus?.connected === true;
  const hostUpdate = streaming?.updateAvailable === true;
  const buttons = useMemo(
    () => cornerButtons(soundOn, switchConnected, hostUpdate, kind),
    [soundOn, switchConnected, hostUpdate, kind],
  );
  const closeOverlay = () => setOverlay('none');
  const closePicker = (setOpen: (open: boolean) => void) => () => {
    setOpen(false);
    backFromPicker();
  };
  const leaveFor = () => {
    if (overlay !== 'none') stepAside(overlay);
    s.returnTo = overlay === 'none' ? '' : overlay;
    setOverlay('none');
  };
  const pickers = {
    onOpenMonitorPicker: () => {
      leaveFor();
      void startPick(true);
    },
    onOpenAudioPicker: () => {
      leaveFor();
      setAudioOpen(true);
    },
    onOpenBluetoothPicker: () => {
      leaveFor();
      setBtOpen(true);
    },
  };
  const overlayProps = {
    overlay,
    onClose: closeOverlay,
    play,
    now,
    sounds,
    view: list[active],
    launch: (g: string, i: string) => void launchFromLibrary(g, i),
    deviceRequest,
    pickers,
    exitShell: () => void exitShell(),
    armSuppression,
  };
  if (overlayStandsAlone(overlay)) {
    return (
      <div class="console-face" data-face="console">
        <ConsoleOverlayView {...overlayProps} />
      </div>
    );
  }

  const view = list[active];
  const anyPicker = pick !== null || audioOpen || btOpen || volumeOpen;
  const runActive = isActive(run);

  return (
    <div class="console-face" data-face="console">
      <ConsoleBackdrop view={backdropView} />
      <div class="console-topleft">
        <span
          class={`console-chip ${connected ? 'on' : 'off'}`}
          data-testid="controller-chip"
          title={
            connected
              ? fixed('Xbox-совместимый контроллер подключён')
              : fixed('Контроллер не подключён — пользуйся клавой/мышью')
          }
        >
          {'🎮 ' + (connected ? fixed('геймпад') : fixed('нет геймпада'))}
        </span>
        {connected && size.w >= 640 ? (
          <span class="console-hints" data-testid="hint-pill">
            <b>A</b>
            {fixed(' запустить')} <b>X</b>
            {fixed(' подробнее')} <b>Y</b>
            {fixed(' настройки')} <b>Back</b>
            {fixed(' устройства')} <b>Start</b>
            {fixed(' питание')}
          </span>
        ) : null}
        {runActive ? (
          <button
            class={`console-run-pill${run.notResponding ? ' amber' : ''}`}
            data-testid="run-pill"
            title={fixed('Вернуться в игру')}
            onClick={() => {
              play('select');
              void returnToGame(runDeps(stores));
            }}
          >
            <span class={run.phase === 'launching' ? 'console-pulse' : undefined}>{run.notResponding ? '⚠' : '▶'}</span>{' '}
            <b>{run.gameName ?? ''}</b>{' '}
            {run.phase === 'launching'
              ? fixed('запускается…')
              : run.notResponding
                ? fixed('не отвечает')
                : elapsedText(run.startedAt)}
          </button>
        ) : null}
      </div>
      <CornerMenu buttons={buttons} focus={corner} onFocus={focusCorner} onActivate={activateCorner} />
      <GameHero view={view} run={run} kind={kind} onLaunch={launchActive} onDetails={details} />
      <GameCarousel list={list} active={active} viewWidth={size.w / scale} onPick={pickTile} />

      <ConsoleOverlayView {...overlayProps} />

      {update?.available === true && !anyPicker ? (
        <ConsoleUpdateDialog info={update} onDismiss={() => stores.update.forget()} play={play} now={now} />
      ) : null}
      {pick ? <MonitorPicker prep={pick} onDone={pickDone} play={play} now={now} /> : null}
      {audioOpen ? <AudioPicker onClose={closePicker(setAudioOpen)} play={play} now={now} /> : null}
      {btOpen ? <BluetoothPicker onClose={closePicker(setBtOpen)} play={play} now={now} /> : null}
      {volumeOpen ? <VolumeOverlay onClose={closePicker(setVolumeOpen)} play={play} now={now} /> : null}
      <span hidden data-testid="shell-state" data-front={gameInFront ? 'true' : 'false'} />
    </div>
  );
}

// The eight corner buttons with their signs, tooltips and dots.
function cornerButtons(soundOn: boolean, switchConnected: boolean, hostUpdate: boolean, kind: string): CornerButton[] {
  return [
    {
      key: 'sound',
      sign: soundOn ? '🔊' : '🔇',
      tooltip: soundOn ? fixed('Звук вкл — выключить') : fixed('Звук выкл — включить'),
    },
    { key: 'devices', sign: '🎛', tooltip: fixed('Устройства (монитор / аудио / Bluetooth)') },
    { key: 'library', sign: '🛒', tooltip: fixed('Библиотека магазинов (Steam / GOG / Epic / EA)') },
    {
      key: 'switch',
      sign: '🎮',
      tooltip: switchConnected
        ? fixed('Сейвы Nintendo Switch (консоль подключена)')
        : fixed('Сейвы Nintendo Switch — консоль не подключена, доступны только бэкапы'),
      dot: switchConnected ? 'green' : undefined,
    },
    { key: 'backups', sign: '⛁', tooltip: fixed('Бэкапы') },
    { key: 'storage', sign: '💽', tooltip: fixed('Хранилище — место на дисках, удаление игр') },
    {
      key: 'settings',
      sign: '⚙',
      tooltip: relabel(
        hostUpdate
          ? fixed('Настройки — доступно обновление Sunshine (Y на геймпаде)')
          : fixed('Настройки (Y на геймпаде)'),
        kind,
      ),
      dot: hostUpdate ? 'amber' : undefined,
    },
    { key: 'power', sign: <PowerGlyph />, tooltip: relabel(fixed('Питание (Start на геймпаде)'), kind) },
  ];
}
