// The choice of the one monitor to keep while the program is the shell. The
// window spans every monitor while it is shown, so one copy of the chooser
// stands on each monitor; the selection is shared by all copies.

import { useMemo, useState } from 'preact/hooks';
import { raiseToast } from '../app/actions';
import { createThrottle, relabel, useButton, useControllerKind, useNav } from '../controller/bus';
import type { MonitorPickPrep } from '../devices/model';
import { fixed } from '../i18n/language';
import { errorText } from '../lib/errors';
import { readText, StorageKeys, writeText } from '../lib/storage';
import { soundEngine } from '../sound';
import type { BeepName } from '../sound/engine';
import { useStores } from '../stores/page';
import { copyBox, initialMonitor, monitorLabel, orderMonitors } from './devices';
import { layerLevels, useLayer } from './layers';

export interface MonitorPickerProps {
  prep: MonitorPickPrep;
  // The chosen monitor's id, or null when skipped.
  onDone: (monitorId: string | null) => void;
  // The page's device pixel ratio (the browser's by default).
  ratio?: number;
  play?: (name: BeepName) => void;
  now?: () => number;
}

export function MonitorPicker({ prep, onDone, ratio, play = (n) => soundEngine.play(n), now }: MonitorPickerProps) {
  const stores = useStores();
  const kind = useControllerKind(stores.controller);
  const monitors = useMemo(() => orderMonitors(prep.monitors ?? []), [prep]);
  const [selected, setSelected] = useState(() => initialMonitor(monitors, readText(StorageKeys.soleMonitorId)));
  const [busy, setBusy] = useState(false);
  const [state] = useState(() => ({ selected, busy: false }));
  state.selected = Math.min(selected, Math.max(0, monitors.length - 1));
  const throttle = useMemo(() => createThrottle(120, now), [now]);
  const r = ratio ?? (typeof window !== 'undefined' ? window.devicePixelRatio : 1) ?? 1;

  const select = (i: number) => {
    if (i === state.selected) return;
    state.selected = i;
    setSelected(i);
    play('move');
  };
  const move = (delta: number) => {
    if (!throttle()) return;
    select(Math.max(0, Math.min(monitors.length - 1, state.selected + delta)));
  };
  const confirm = async () => {
    const m = monitors[state.selected];
    if (state.busy || !m) return;
    play('select');
    state.busy = true;
    setBusy(true);
    try {
      await stores.app.FinishMonitorPick(m.id);
    } catch (err) {
      raiseToast(stores, 'error', fixed('Не удалось переключить мониторы: ') + errorText(err));
      state.busy = false;
      setBusy(false);
      return;
    }
    writeText(StorageKeys.soleMonitorId, m.id);
    raiseToast(stores, 'success', fixed('Активный монитор: ') + monitorLabel(m.id));
    onDone(m.id);
  };
  const skip = async () => {
    play('back');
    if (state.busy) return;
    state.busy = true;
    setBusy(true);
    await stores.app.CancelMonitorPick().catch(() => {});
    onDone(null);
  };

  const active = useLayer(layerLevels.picker, {
    ArrowLeft: () => move(-1),
    ArrowRight: () => move(1),
    Enter: () => void confirm(),
    Escape: () => void skip(),
  });
  useNav(stores.controller, (dir) => {
    if (!active()) return;
    if (dir === 'left') move(-1);
    else if (dir === 'right') move(1);
  });
  useButton(stores.controller, (button) => {
    if (!active()) return;
    if (button === 'a') void confirm();
    else if (button === 'b' || button === 'back') void skip();
  });

  return (
    <div class="console-monitor-picker" data-testid="monitor-picker" style={{ zIndex: layerLevels.picker }}>
      {monitors.map((here) => {
        const box = copyBox(here, prep, r);
        return (
          <div
            key={here.id}
            class="console-monitor-copy"
            data-copy={here.id}
            style={{ left: `${box.left}px`, top: `${box.top}px`, width: `${box.width}px`, height: `${box.height}px` }}
          >
            <div class="console-monitor-here">{fixed('📍 вы смотрите на ') + monitorLabel(here.id)}</div>
            <div class="console-picker-title">{fixed('Выбери активный монитор')}</div>
            <div class="text-muted">{fixed('Остальные выключатся на время shell-сессии. Вернём при выходе.')}</div>
            <div class="console-monitor-cards">
              {monitors.map((m, i) => (
                <button
                  key={m.id}
                  class={`console-monitor-card${i === state.selected ? ' selected' : ''}`}
                  data-monitor={m.id}
                  data-selected={i === state.selected ? 'true' : undefined}
                  onClick={() => select(i)}
                  onDblClick={() => {
                    select(i);
                    void confirm();
                  }}
                >
                  <b>{monitorLabel(m.id)}</b>
                  <span class="console-monitor-name">{m.name}</span>
                  <span class="text-muted">
                    {`${m.width} × ${m.height}`}
                    {m.isPrimary ? ' · primary' : ''}
                  </span>
                  {m.id === here.id ? <span class="chip console-this-screen">{fixed('этот экран')}</span> : null}
                </button>
              ))}
            </div>
            <div class="console-picker-buttons">
              <button class="btn" data-action="skip" disabled={busy} onClick={() => void skip()}>
                {relabel(fixed('Пропустить (B / Esc)'), kind)}
              </button>
              <button class="btn btn-primary" data-action="confirm" disabled={busy} onClick={() => void confirm()}>
                {busy ? fixed('Переключаем…') : relabel(fixed('Подтвердить (A / Enter)'), kind)}
              </button>
            </div>
          </div>
        );
      })}
    </div>
  );
}
