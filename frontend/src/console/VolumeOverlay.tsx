// The console's system volume: a bar of 21 segments, steps of one or five,
// mute. Steps come at most every 80 ms, one call at a time.

import { useEffect, useState } from 'preact/hooks';
import { raiseToast } from '../app/actions';
import { relabel, useButton, useControllerKind, useNav } from '../controller/bus';
import type { VolumeInfo } from '../devices/model';
import { fixed } from '../i18n/language';
import { errorText } from '../lib/errors';
import { soundEngine } from '../sound';
import type { BeepName } from '../sound/engine';
import { useStores } from '../stores/page';
import { layerLevels, useLayer } from './layers';
import { PickerFrame } from './Picker';
import { litSegments, readVolume, stepPercent, volumeSegments } from './devices';

export interface VolumeOverlayProps {
  onClose: () => void;
  play?: (name: BeepName) => void;
  now?: () => number;
}

export const stepGapMs = 80;

export function VolumeOverlay({
  onClose,
  play = (n) => soundEngine.play(n),
  now = () => performance.now(),
}: VolumeOverlayProps) {
  const stores = useStores();
  const kind = useControllerKind(stores.controller);
  const [volume, setVolume] = useState<VolumeInfo | null>(null);
  const [busy, setBusy] = useState(false);
  const [state] = useState(() => ({ busy: false, lastStep: -Infinity, volume: null as VolumeInfo | null }));
  state.volume = volume;

  const read = () =>
    stores.app.GetVolume().then(
      (v) => setVolume(readVolume(v)),
      (err: unknown) => raiseToast(stores, 'error', fixed('Громкость: ') + errorText(err)),
    );
  useEffect(() => void read(), []);

  const run = async (call: () => Promise<unknown>, prefix: string) => {
    state.busy = true;
    setBusy(true);
    try {
      await call();
      await read();
    } catch (err) {
      raiseToast(stores, 'error', prefix + errorText(err));
    }
    state.busy = false;
    setBusy(false);
  };
  const step = (n: number) => {
    const t = now();
    if (state.busy || t - state.lastStep < stepGapMs) return;
    state.lastStep = t;
    play('move');
    void run(() => (n > 0 ? stores.app.VolumeStepUp(n) : stores.app.VolumeStepDown(-n)), 'Step: ');
  };
  const setMute = (muted: boolean) => {
    if (state.busy || !state.volume) return;
    play('select');
    void run(() => stores.app.SetVolumeMute(muted), 'Mute: ');
  };
  const toggle = () => state.volume && setMute(!state.volume.muted);
  const unmute = () => state.volume?.muted && setMute(false);
  const mute = () => state.volume && !state.volume.muted && setMute(true);
  const close = () => {
    play('back');
    onClose();
  };

  const active = useLayer(layerLevels.picker, {
    ArrowLeft: () => step(-1),
    ArrowRight: () => step(1),
    ArrowUp: unmute,
    ArrowDown: mute,
    Enter: toggle,
    m: toggle,
    M: toggle,
    Escape: close,
  });
  useNav(stores.controller, (dir) => {
    if (!active()) return;
    if (dir === 'left') step(-1);
    else if (dir === 'right') step(1);
    else if (dir === 'up') unmute();
    else mute();
  });
  useButton(stores.controller, (button) => {
    if (!active()) return;
    const acts: Record<string, () => void> = {
      lb: () => step(-5),
      rb: () => step(5),
      a: toggle,
      b: close,
      back: close,
    };
    acts[button]?.();
  });

  const muted = volume?.muted ?? false;
  const lit = volume ? litSegments(volume) : 0;
  return (
    <PickerFrame
      testId="volume-overlay"
      dim="volume"
      title={muted ? fixed('🔇 Звук отключён') : fixed('🔊 Громкость')}
      onBackdrop={onClose}
    >
      <div class="console-volume-scale">
        <span>0%</span>
        <b data-testid="volume-level">{muted ? 'MUTE' : `${Math.round((volume?.level ?? 0) * 100)}%`}</b>
        <span>100%</span>
      </div>
      <div class="console-volume-bar" data-testid="volume-bar">
        {Array.from({ length: volumeSegments }, (_, i) => (
          <span
            key={i}
            class={`console-volume-seg${i < lit ? (i >= volumeSegments - 4 ? ' lit amber' : ' lit') : ''}`}
          />
        ))}
      </div>
      <div class="text-muted" data-testid="volume-step">
        {fixed`Шаг ≈ ${stepPercent(volume)}% (от драйвера)`}
        {volume ? ` · ${volume.step}/${volume.stepCount}` : ''}
      </div>
      <div class="console-volume-buttons">
        <button class="btn" disabled={busy} onClick={() => step(-5)}>
          {relabel('≪ −5 (LB)', kind)}
        </button>
        <button class="btn" disabled={busy} onClick={() => step(-1)}>
          ← −1
        </button>
        <button class={`btn${muted ? ' btn-primary' : ''}`} data-action="mute" disabled={busy} onClick={toggle}>
          {relabel((muted ? fixed('🔊 Включить') : '🔇 Mute') + ' (A)', kind)}
        </button>
        <button class="btn" disabled={busy} onClick={() => step(1)}>
          +1 →
        </button>
        <button class="btn" disabled={busy} onClick={() => step(5)}>
          {relabel('+5 ≫ (RB)', kind)}
        </button>
      </div>
      <div class="console-hint">
        {relabel(fixed('← → шаг · LB / RB крупный шаг · A — Mute · B / Esc — закрыть'), kind)}
      </div>
      <button class="btn" data-action="close" onClick={close}>
        {relabel(fixed('Закрыть (B / Esc)'), kind)}
      </button>
    </PickerFrame>
  );
}
