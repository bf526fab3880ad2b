// The console's power menu: lock, sleep, reboot (after a confirmation) and
// leaving the shell mode. Lock, sleep and reboot first ask the shell to
// ignore display changes for a while, so the lock screen, standby or
// shutdown do not bring up the monitor picker.

import { raiseToast } from '../app/actions';
import { relabel, useControllerKind } from '../controller/bus';
import { confirmDialog } from '../dialogs/ConfirmDialog';
import { fixed } from '../i18n/language';
import { errorText } from '../lib/errors';
import { soundEngine } from '../sound';
import type { BeepName } from '../sound/engine';
import { useStores } from '../stores/page';
import { CardMenu, type Card } from './CardMenu';
import { layerLevels } from './layers';

export interface PowerMenuProps {
  onClose: () => void;
  onExit: () => void;
  armSuppression: () => void;
  play?: (name: BeepName) => void;
  now?: () => number;
}

export const powerCards: Card[] = [
  {
    key: 'lock',
    sign: '🔒',
    label: fixed('Заблокировать'),
    description: fixed('Выкинет на экран выбора пользователя. Velmorant продолжит работать в фоне.'),
  },
  {
    key: 'sleep',
    sign: '🌙',
    label: fixed('Сон'),
    description: fixed('PC уходит в S3 standby. По нажатию любой клавиши вернётся в работу.'),
  },
  {
    key: 'reboot',
    sign: '🔁',
    label: fixed('Перезагрузка'),
    description: fixed(
      'Reboot через logind — стандартный рестарт системы, дай несохранённым приложениям шанс отказаться.',
    ),
    variant: 'danger',
  },
  {
    key: 'exit',
    sign: '🛑',
    label: fixed('Выйти из shell-режима'),
    description: fixed('Снимет запись автозапуска + закроет Velmorant. Watchdog вернёт рабочий стол.'),
    variant: 'danger',
  },
];

export function PowerMenu({ onClose, onExit, armSuppression, play = (n) => soundEngine.play(n), now }: PowerMenuProps) {
  const stores = useStores();
  const kind = useControllerKind(stores.controller);

  const run = async (call: () => Promise<unknown>, prefix: string) => {
    armSuppression();
    try {
      await call();
      onClose();
    } catch (err) {
      raiseToast(stores, 'error', prefix + errorText(err));
    }
  };
  const choose = async (key: string) => {
    play('select');
    if (key === 'lock') await run(() => stores.app.LockWorkstation(), 'Lock: ');
    else if (key === 'sleep') await run(() => stores.app.SleepWorkstation(), 'Sleep: ');
    else if (key === 'reboot') {
      const yes = await confirmDialog(
        {
          title: fixed('Перезагрузить компьютер?'),
          body: fixed(
            'Все открытые программы получат PrepareForShutdown от logind (могут отложить). Velmorant сначала восстановит вторичные мониторы, чтобы после входа десктоп был как раньше.',
          ),
          confirmLabel: fixed('Перезагрузить'),
          variant: 'danger',
        },
        { bus: stores.controller, sounds: { play } },
      );
      if (yes) await run(() => stores.app.RebootWorkstation(), 'Reboot: ');
    } else if (key === 'exit') {
      onClose();
      onExit();
    }
  };

  return (
    <CardMenu
      testId="power-menu"
      level={layerLevels.overlay}
      title={fixed('Питание')}
      cards={powerCards}
      gridClass="cols-2 cols-4-from-768"
      hint={relabel(fixed('← → выбор · A / Enter подтвердить · B / Esc закрыть'), kind)}
      onChoose={(key) => void choose(key)}
      onBack={() => {
        play('back');
        onClose();
      }}
      onBackdrop={onClose}
      play={play}
      now={now}
    />
  );
}
