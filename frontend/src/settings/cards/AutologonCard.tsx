// Card 15: the automatic logon routes.

import { useState } from 'preact/hooks';
import { fixed } from '../../i18n/language';
import { errorText } from '../../lib/errors';
import { useStores } from '../../stores/page';
import { Card, type CardProps } from '../parts';

export function AutologonCard({ toast }: CardProps) {
  const { app } = useStores();
  const [busy, setBusy] = useState(false);
  const autologonNetplwiz = async () => {
    try {
      await app.OpenAutoLoginConfigurator();
      toast('info', fixed('Открыли настройки пользователей — включай автоматический вход и подтверждай.'));
    } catch (err) {
      toast('error', fixed('Не удалось открыть: ') + errorText(err));
    }
  };
  const autologonTool = async () => {
    setBusy(true);
    try {
      await app.OpenSysinternalsAutologon();
      toast('info', fixed('Автоматический вход включён через AccountsService.'));
    } catch (err) {
      toast('error', fixed('Не удалось включить вход через AccountsService: ') + errorText(err));
    } finally {
      setBusy(false);
    }
  };
  return (
    <Card id="autologon" caption={fixed('Авто-вход в систему (без пароля)')}>
      <p class="settings-help">
        {fixed(
          'Пароль на учётке останется, но экран входа перестанет спрашивать его при входе. Полезно для shell-режима — система сама загрузится в Velmorant без участия клавиатуры. Любой способ ниже пароль',
        )}{' '}
        <b>{fixed('вводишь сам')}</b>
        {fixed(' в окне polkit — мы его не видим и не храним.')}
      </p>
      <p class="settings-help">
        <b>{fixed('1) Настройки пользователей')}</b>
        {fixed(' — штатное окно рабочего стола: включаешь')}{' '}
        <i class="settings-nowrap">{fixed('«Автоматический вход»')}</i>
        {fixed(
          ' → вводишь пароль (система сохранит выбор в AccountsService или в файле менеджера входа). Здесь переключатель не скрыт — включать его через подсказку polkit не нужно.',
        )}
      </p>
      <p class="settings-help">
        <b>2) AccountsService</b>
        {fixed(' — служба учётных записей системы, надёжнее работает без окна настроек. Ничего не качаем: просим ')}
        <code>SetAutomaticLogin</code>
        {fixed(' у AccountsService для твоей учётки')}
        {fixed(' → polkit спросит пароль администратора → вводишь пароль и жмёшь ')}
        <i>{fixed('Подтвердить')}</i>
        {fixed('. С lightdm или sddm вместо этого подскажем файл и ключ, которые нужно поправить.')}
      </p>
      <div class="settings-row">
        <button class="btn" data-testid="autologon-netplwiz" onClick={autologonNetplwiz}>
          {fixed('🔓 Настроить в «Пользователях»')}
        </button>
        <button
          class="btn"
          data-testid="autologon-tool"
          disabled={busy}
          title={fixed('Попросит AccountsService включить автоматический вход; пароль администратора спросит polkit.')}
          onClick={autologonTool}
        >
          {busy ? fixed('↻ Жду polkit…') : fixed('🔑 Настроить через AccountsService')}
        </button>
      </div>
    </Card>
  );
}
