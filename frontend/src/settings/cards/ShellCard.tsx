// Card 16: the shell mode, its confirmation and its way out.

import { useEffect, useState } from 'preact/hooks';
import { confirmDialog } from '../../dialogs/ConfirmDialog';
import { fixed } from '../../i18n/language';
import { errorText } from '../../lib/errors';
import { removeText, StorageKeys } from '../../lib/storage';
import type { ShellModeStatus } from '../../records';
import { useStores } from '../../stores/page';
import { Card, type CardProps } from '../parts';

export function ShellCard({ toast, alive }: CardProps) {
  const stores = useStores();
  const { app } = stores;
  const [shell, setShell] = useState<ShellModeStatus | null>(null);
  const [busy, setBusy] = useState(false);
  const readShell = () =>
    app.GetShellModeStatus().then(
      (s) => alive.current && setShell(s ?? null),
      (err) => console.error('GetShellModeStatus:', errorText(err)),
    );
  useEffect(() => void readShell(), [app]);

  const enableShell = async () => {
    const yes = await confirmDialog(
      {
        title: fixed('Включить режим оболочки?'),
        variant: 'danger',
        confirmLabel: fixed('Включить'),
        body: (
          <ul class="settings-list">
            <li>
              {fixed(
                'После следующего входа в систему запись автозапуска запустит Velmorant на весь экран. Рабочий стол, панель задач и трей остаются на месте — Velmorant открывается поверх них.',
              )}
            </li>
            <li>{fixed('Системный трей останется за окном Velmorant (он живёт на рабочем столе).')}</li>
            <li>
              {fixed('Если Velmorant упадёт несколько раз подряд, watchdog сам отключит режим и вернёт рабочий стол.')}
            </li>
            <li>
              {fixed('Аварийный выход: ')}
              <kbd>Ctrl+Alt+Shift+F12</kbd>
              {fixed(' в любой момент.')}
            </li>
            <li>{fixed('Также можно выйти из режима кнопкой в Настройках без перезагрузки.')}</li>
            <li class="text-muted">
              {fixed('При первом включении watchdog скопируется из папки программы в ')}
              <code>~/.local/share/velmorant/bin/</code>.
            </li>
          </ul>
        ),
      },
      { bus: stores.controller },
    );
    if (!yes) return;
    setBusy(true);
    try {
      await app.EnableShellMode();
      toast('success', fixed('Shell mode включён. Перезагрузка применит изменения.'));
      await readShell();
    } catch (err) {
      toast('error', fixed('Не удалось включить shell mode: ') + errorText(err));
    } finally {
      if (alive.current) setBusy(false);
    }
  };

  const leaveShell = async () => {
    setBusy(true);
    try {
      await app.DisableShellMode();
      if (shell?.runningAsShell) {
        toast('success', fixed('Возвращаем рабочий стол…'));
        // As the power menu's exit: the desktop gets its monitors back and
        // the single-monitor choice is forgotten before the program ends.
        await app.RestoreMonitorConfig().catch((err) => console.error('restore monitors:', errorText(err)));
        removeText(StorageKeys.soleMonitorId);
        try {
          await app.QuitApp();
          return;
        } catch (err) {
          // The mode is off; only the program's own end failed.
          toast('error', fixed('Shell mode выключен, но Velmorant не закрылся: ') + errorText(err));
          await readShell();
          if (alive.current) setBusy(false);
          return;
        }
      }
      toast('success', fixed('Shell mode выключен. Следующий вход вернёт обычный рабочий стол.'));
      await readShell();
    } catch (err) {
      toast('error', fixed('Не удалось выключить shell mode: ') + errorText(err));
    }
    if (alive.current) setBusy(false);
  };

  return (
    <Card id="shell" danger caption={fixed('⚠ Режим оболочки (shell replacement)')}>
      <p class="settings-help">
        {fixed('Запускает Velmorant на весь экран при входе в систему (запись автозапуска).')}{' '}
        {fixed('Watchdog скопируется из папки программы в')} <code>~/.local/share/velmorant/bin/</code>{' '}
        {fixed('и сам перезапустит прилу при падении. Аварийный выход —')} <kbd>Ctrl+Alt+Shift+F12</kbd>.
      </p>
      <div class="settings-row">
        {shell?.registered ? (
          <button class="btn btn-primary" data-testid="shell-leave" disabled={busy} onClick={leaveShell}>
            {busy ? '…' : fixed('🛑 Выйти из shell-режима')}
          </button>
        ) : (
          <button class="btn" data-testid="shell-enable" disabled={busy} onClick={enableShell}>
            {busy ? fixed('↻ Включаем…') : fixed('🖥 Включить shell-режим')}
          </button>
        )}
        <span data-testid="shell-status">
          {shell?.runningAsShell ? <span class="text-amber">{fixed("Сейчас под watchdog'ом. ")}</span> : null}
          {shell?.registered
            ? fixed('Зарегистрирован: следующий вход в систему запустит Velmorant вместо рабочего стола.')
            : fixed('Не зарегистрирован: обычный рабочий стол.')}
          {shell && shell.watchdogPresent === false
            ? fixed(' Watchdog не найден рядом с программой — скопируйте его вместе с Velmorant.')
            : ''}
        </span>
      </div>
    </Card>
  );
}
