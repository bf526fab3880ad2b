// The console's device menu: four cards that lead to the monitor pick, the
// audio picker, the volume overlay and the Bluetooth picker. The menu steps
// aside for them and comes back on the card that opened them (kept under the
// menu's name in the shell's list of overlays).

import { relabel, useControllerKind } from '../controller/bus';
import { fixed } from '../i18n/language';
import { soundEngine } from '../sound';
import type { BeepName } from '../sound/engine';
import { useStores } from '../stores/page';
import { CardMenu, type Card } from './CardMenu';
import { layerLevels } from './layers';

export type DeviceRequest = 'monitor' | 'audio' | 'volume' | 'bluetooth';

export interface DevicesMenuProps {
  onRequest: (request: DeviceRequest) => void;
  onClose: () => void;
  play?: (name: BeepName) => void;
  now?: () => number;
}

export function deviceCards(kind: string): Card[] {
  return [
    {
      key: 'monitor',
      sign: '🖥',
      label: fixed('Монитор'),
      description: fixed('Снова покажет выбор активного монитора на всех экранах'),
    },
    {
      key: 'audio',
      sign: '🎧',
      label: fixed('Аудио'),
      description: fixed(
        'Назначить вывод / ввод по умолчанию. Меняет дефолт звукового сервера (PulseAudio / PipeWire).',
      ),
    },
    {
      key: 'volume',
      sign: '🔊',
      label: fixed('Громкость'),
      description: relabel(
        fixed('Системная громкость дефолтного устройства. ← → шаг, LB/RB крупный шаг, A — Mute.'),
        kind,
      ),
    },
    {
      key: 'bluetooth',
      sign: '📶',
      label: fixed('Bluetooth'),
      description: fixed('Поиск, сопряжение и подключение BT-наушников прямо здесь — без настроек рабочего стола.'),
    },
  ];
}

export function DevicesMenu({ onRequest, onClose, play = (n) => soundEngine.play(n), now }: DevicesMenuProps) {
  const stores = useStores();
  const kind = useControllerKind(stores.controller);
  return (
    <CardMenu
      testId="devices-menu"
      level={layerLevels.overlay}
      title={fixed('Устройства')}
      cards={deviceCards(kind)}
      gridClass="cols-2 cols-4-from-640"
      hint={relabel(fixed('← → выбор · A / Enter подтвердить · B / Esc закрыть'), kind)}
      onChoose={(key) => {
        play('select');
        onClose();
        onRequest(key as DeviceRequest);
      }}
      onBack={() => {
        play('back');
        onClose();
      }}
      onBackdrop={onClose}
      play={play}
      now={now}
      placeName="devices"
    />
  );
}
