// The console's choice of the default output and input: two columns, output
// first, walked with the pad, the keys or the mouse.

import { useEffect, useMemo, useState } from 'preact/hooks';
import { raiseToast } from '../app/actions';
import { createThrottle, relabel, useButton, useControllerKind, useNav } from '../controller/bus';
import type { AudioDevice } from '../devices/model';
import { fixed } from '../i18n/language';
import { errorText } from '../lib/errors';
import { soundEngine } from '../sound';
import type { BeepName } from '../sound/engine';
import { useStores } from '../stores/page';
import { layerLevels, useLayer } from './layers';
import { PickerFrame } from './Picker';

export interface AudioPickerProps {
  onClose: () => void;
  play?: (name: BeepName) => void;
  now?: () => number;
}

type Column = 'render' | 'capture';

export function AudioPicker({ onClose, play = (n) => soundEngine.play(n), now }: AudioPickerProps) {
  const stores = useStores();
  const kind = useControllerKind(stores.controller);
  const [devices, setDevices] = useState<AudioDevice[] | null>(null);
  const [column, setColumn] = useState<Column>('render');
  const [focus, setFocus] = useState(0);
  const [busy, setBusy] = useState(false);
  // Why the list could not be read, shown in the picker itself.
  const [loadError, setLoadError] = useState<string | null>(null);
  const throttle = useMemo(() => createThrottle(100, now), [now]);
  const [state] = useState(() => ({ busy: false }));

  const load = () =>
    stores.app.ListAudioDevices().then(
      (list) => {
        setLoadError(null);
        setDevices(Array.isArray(list) ? list : []);
      },
      (err: unknown) => {
        setDevices((d) => d ?? []);
        setLoadError(fixed('Не удалось получить список аудиоустройств: ') + errorText(err));
        raiseToast(stores, 'error', fixed('Не удалось получить список аудиоустройств: ') + errorText(err));
      },
    );
  useEffect(() => void load(), []);

  const all = devices ?? [];
  const columnOf = (c: Column) => all.filter((d) => d.dataFlow === c);
  const shown = columnOf(column);
  const current = Math.min(focus, Math.max(0, shown.length - 1));

  // A new column or a new device count puts the focus on that column's default.
  useEffect(() => {
    const at = shown.findIndex((d) => d.isDefault);
    if (at >= 0) setFocus(at);
  }, [column, all.length]);

  const switchTo = (c: Column) => {
    if (c === column) return;
    setColumn(c);
    play('move');
  };
  const step = (delta: number) => {
    if (!throttle()) return;
    const next = Math.max(0, Math.min(shown.length - 1, current + delta));
    if (next !== current) {
      setFocus(next);
      play('move');
    }
  };
  const choose = async (device: AudioDevice | undefined) => {
    if (state.busy || !device) return;
    if (device.isDefault) {
      play('back');
      onClose();
      return;
    }
    play('select');
    state.busy = true;
    setBusy(true);
    try {
      await stores.app.SetDefaultAudioDevice(device.id);
      raiseToast(
        stores,
        'success',
        (device.dataFlow === 'capture' ? fixed('Ввод') : fixed('Вывод')) + ': ' + device.name,
      );
      await load();
    } catch (err) {
      raiseToast(stores, 'error', fixed('Не удалось сменить устройство: ') + errorText(err));
    }
    state.busy = false;
    setBusy(false);
  };
  const close = () => {
    play('back');
    onClose();
  };

  const active = useLayer(layerLevels.picker, {
    ArrowUp: () => step(-1),
    ArrowDown: () => step(1),
    ArrowLeft: () => switchTo('render'),
    ArrowRight: () => switchTo('capture'),
    Enter: () => void choose(shown[current]),
    Escape: close,
  });
  useNav(stores.controller, (dir) => {
    if (!active()) return;
    if (dir === 'up') step(-1);
    else if (dir === 'down') step(1);
    else switchTo(dir === 'left' ? 'render' : 'capture');
  });
  useButton(stores.controller, (button) => {
    if (!active()) return;
    if (button === 'a') void choose(shown[current]);
    else if (button === 'lb') switchTo('render');
    else if (button === 'rb') switchTo('capture');
    else if (button === 'b' || button === 'back') close();
  });

  const columnView = (c: Column, title: string) => {
    const list = columnOf(c);
    return (
      <div class={`console-audio-column${c === column ? ' active' : ''}`} data-column={c} onClick={() => switchTo(c)}>
        <div class="console-audio-column-title">{title}</div>
        {list.length === 0 && devices !== null && loadError === null ? (
          <div class="text-muted">{fixed('Нет активных устройств')}</div>
        ) : null}
        {list.map((d, i) => (
          <button
            key={d.id}
            class={`console-row${c === column && i === current ? ' focused' : ''}`}
            data-device={d.id}
            data-focused={c === column && i === current ? 'true' : undefined}
            title={d.name}
            onClick={(e) => {
              e.stopPropagation();
              setColumn(c);
              setFocus(i);
              void choose(d);
            }}
          >
            <span class="truncate">{d.name}</span>
            {d.isDefault ? <span class="chip">{fixed('по умолчанию')}</span> : null}
          </button>
        ))}
      </div>
    );
  };

  return (
    <PickerFrame testId="audio-picker" title={fixed('Аудио — устройство по умолчанию')}>
      <div class="text-muted">
        {relabel(
          fixed(
            'Влево/вправо — переключить колонку (вывод/ввод). Вверх/вниз — выбрать. A / Enter — назначить дефолтом. B / Esc — закрыть.',
          ),
          kind,
        )}
      </div>
      {devices === null ? <div class="text-muted">{fixed('Загружаю список…')}</div> : null}
      {loadError !== null ? (
        <div class="console-picker-error" role="alert" data-testid="picker-error">
          {loadError}
        </div>
      ) : null}
      {busy ? <div class="console-busy">{fixed('Переключаем…')}</div> : null}
      <div class="console-audio-columns">
        {columnView('render', fixed('🔊 Вывод (output)'))}
        {columnView('capture', fixed('🎤 Ввод (input)'))}
      </div>
      <button class="btn" data-action="close" onClick={close}>
        {relabel(fixed('Закрыть (B / Esc)'), kind)}
      </button>
    </PickerFrame>
  );
}
