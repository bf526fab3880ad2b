// Card 12: the device pickers and the vendor tools. On the console face the
// pickers are the shell's (the page passes the request on); on the desktop
// face the page opens the audio and Bluetooth pickers itself, in their dialog
// form, until they close.

import { useState } from 'preact/hooks';
import { AudioPicker } from '../../console/AudioPicker';
import { BluetoothPicker } from '../../console/BluetoothPicker';
import { PickerForm } from '../../console/Picker';
import { fixed } from '../../i18n/language';
import { errorText } from '../../lib/errors';
import { soundEngine } from '../../sound';
import { useStores } from '../../stores/page';
import { Card, type CardProps } from '../parts';

export function DevicesCard({ toast, pickers }: CardProps) {
  const { app } = useStores();
  const { onOpenMonitorPicker, onOpenAudioPicker, onOpenBluetoothPicker } = pickers;
  const [audioOpen, setAudioOpen] = useState(false);
  const [bluetoothOpen, setBluetoothOpen] = useState(false);

  // An outside tool; a refusal is the program's own text.
  const openTool = async (call: () => Promise<unknown>, select = true) => {
    if (select) soundEngine.play('select');
    try {
      await call();
    } catch (err) {
      toast('error', fixed('Не открылось: ') + errorText(err));
    }
  };

  return (
    <Card id="devices" caption={fixed('Устройства')}>
      <div class="text-muted">
        {fixed(
          'Те же пикеры, что в shell-режиме на 🎛 (Back на геймпаде): монитор, аудио-устройство по умолчанию, Bluetooth.',
        )}
      </div>
      <div class="settings-grid">
        <button
          class="btn"
          data-testid="pick-monitor"
          disabled={!onOpenMonitorPicker}
          title={
            onOpenMonitorPicker
              ? fixed('Откроет тот же выбор монитора, что 🖥 в DevicesMenu / на главном.')
              : fixed(
                  'Только в shell-режиме — обычное окно не растягивается на всю виртуальную область, чтобы не сдвинуть себя на другой экран.',
                )
          }
          onClick={() => {
            soundEngine.play('select');
            onOpenMonitorPicker?.();
          }}
        >
          {fixed('🖥 Монитор…')}
        </button>
        <button
          class="btn"
          data-testid="pick-audio"
          title={fixed('Пикер двух колонок (вывод/ввод). A — назначить дефолтом.')}
          onClick={() => {
            soundEngine.play('select');
            if (onOpenAudioPicker) onOpenAudioPicker();
            else setAudioOpen(true);
          }}
        >
          {fixed('🎧 Аудио…')}
        </button>
        <button
          class="btn"
          data-testid="pick-bluetooth"
          onClick={() => {
            soundEngine.play('select');
            if (onOpenBluetoothPicker) onOpenBluetoothPicker();
            else setBluetoothOpen(true);
          }}
        >
          {fixed('📶 Bluetooth…')}
        </button>
        <button
          class="btn"
          data-testid="sound-settings"
          title={fixed('На крайний случай — родное окно рабочего стола')}
          onClick={() => openTool(() => app.OpenWindowsSoundSettings(), false)}
        >
          {fixed('⚙ Настройки рабочего стола → Звук')}
        </button>
        {/* NVIDIA App is a Windows program with no Linux build: shown as
            what this build cannot offer, never as a button that always fails. */}
        <button class="btn" data-testid="nvidia-app" disabled title={fixed('недоступно в этой сборке')}>
          {fixed('🟩 NVIDIA App (драйвер, графика)')}
          <span class="text-muted vt-small">{fixed(' — недоступно в этой сборке')}</span>
        </button>
        <button
          class="btn"
          data-testid="nvidia-panel"
          title={fixed('Классическая панель: разрешение/частота, G-Sync, параметры 3D')}
          onClick={() => openTool(() => app.OpenNvidiaControlPanel())}
        >
          {fixed('🟩 Панель управления NVIDIA')}
        </button>
      </div>
      <PickerForm.Provider value="dialog">
        {audioOpen ? <AudioPicker onClose={() => setAudioOpen(false)} /> : null}
        {bluetoothOpen ? <BluetoothPicker onClose={() => setBluetoothOpen(false)} /> : null}
      </PickerForm.Provider>
    </Card>
  );
}
