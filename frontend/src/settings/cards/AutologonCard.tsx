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
      toast('info', fixed('Открыли netplwiz — снимай галочку и подтверждай.'));
    } catch (err) {
      toast('error', fixed('Не удалось открыть: ') + errorText(err));
    }
  };
  const autologonTool = async () => {
    setBusy(true);
    try {
      await app.OpenSysinternalsAutologon();
      toast('info', fixed('Открыли Autologon — введи пароль и нажми Enable.'));
    } catch (err) {
      toast('error', fixed('Не удалось открыть Autologon: ') + errorText(err));
    } finally {
      setBusy(false);
    }
  };
  return (
    <Card id="autologon" caption={fixed('Авто-вход Windows (без пароля)')}>
      <p class="settings-help">
        {fixed(
          'Пароль на учётке останется, но Windows перестанет спрашивать его при входе. Полезно для shell-режима — система сама загрузится в Velmorant без участия клавиатуры. Любой способ ниже пароль',
        )}{' '}
        <b>{fixed('вводишь сам')}</b>
        {fixed(' в окне Windows — мы его не видим и не храним.')}
      </p>
      <p class="settings-help">
        <b>1) netplwiz</b>
        {fixed(' — штатное окно: снимаешь галочку')}{' '}
        <i class="settings-nowrap">«Users must enter a user name and password…»</i>
        {fixed(
          ' → вводишь пароль (Windows сохранит в зашифрованном LSA). На Windows 11 22H2+ галочка скрыта по умолчанию — мы её включим через одну UAC-подсказку.',
        )}
      </p>
      <p class="settings-help">
        <b>2) Sysinternals Autologon</b>
        {fixed(' — официальная утилита Microsoft, надёжнее работает на свежих сборках Windows. Качаем ')}
        <code>AutoLogon.zip</code>
        {fixed(' с download.sysinternals.com (~0.5 МБ, один раз) в ')}
        <code>%LOCALAPPDATA%\Velmorant\bin\</code>
        {fixed(' → запускаем с UAC → вводишь пароль и жмёшь ')}
        <i>Enable</i>
        {fixed('. Пароль так же шифруется как LSA-секрет.')}
      </p>
      <div class="settings-row">
        <button class="btn" data-testid="autologon-netplwiz" onClick={autologonNetplwiz}>
          {fixed('🔓 Настроить через netplwiz')}
        </button>
        <button
          class="btn"
          data-testid="autologon-tool"
          disabled={busy}
          title={fixed('Скачает (один раз) и откроет Microsoft Sysinternals Autologon с правами администратора.')}
          onClick={autologonTool}
        >
          {busy ? fixed('↻ Качаю Autologon…') : fixed('🔑 Настроить через Autologon')}
        </button>
      </div>
    </Card>
  );
}
