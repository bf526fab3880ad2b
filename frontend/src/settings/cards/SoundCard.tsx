// Card 11: the interface sounds (the page's own preference).

import { useEffect, useState } from 'preact/hooks';
import { fixed } from '../../i18n/language';
import { soundEngine } from '../../sound';
import { Card, Check } from '../parts';

export function SoundCard() {
  const [soundOn, setSoundOn] = useState(() => soundEngine.getPreference());
  useEffect(() => soundEngine.onPreference(setSoundOn), []);
  return (
    <Card id="sound" caption={fixed('Звук')}>
      <div class="text-muted settings-help">
        {fixed('Используется в shell-режиме на каждом движении карусели / запуске игры.')}{' '}
        <em>{fixed('если выключить, выключится и ambient-фон.')}</em>
      </div>
      <Check
        testid="sound-on"
        checked={soundOn}
        label={fixed('Включить звук навигации и ambient-фон')}
        onToggle={(on) => {
          soundEngine.setPreference(on);
          if (on) soundEngine.play('select');
        }}
      />
      {soundOn ? (
        <div class="settings-row">
          <button class="btn" onClick={() => soundEngine.play('move')}>
            ▶ Move
          </button>
          <button class="btn" onClick={() => soundEngine.play('select')}>
            ▶ Select
          </button>
          <button class="btn" onClick={() => soundEngine.play('back')}>
            ▶ Back
          </button>
        </div>
      ) : null}
    </Card>
  );
}
