// The console's offer of a newer program version: update now (download,
// apply, restart two seconds later), later (until the next offer) or skip
// this version. While the download runs, nothing but waiting is possible.

import { useEffect, useState } from 'preact/hooks';
import { raiseToast } from '../app/actions';
import { relabel, useControllerKind } from '../controller/bus';
import { fixed } from '../i18n/language';
import { errorText } from '../lib/errors';
import type { UpdateInfo } from '../records';
import { soundEngine } from '../sound';
import type { BeepName } from '../sound/engine';
import { useStores } from '../stores/page';
import { CardMenu } from './CardMenu';
import { layerLevels } from './layers';
import { notesText, sizeText } from './updateText';

export interface ConsoleUpdateDialogProps {
  info: UpdateInfo;
  onDismiss: () => void;
  play?: (name: BeepName) => void;
  now?: () => number;
}

export const restartDelayMs = 2000;

type Stage = 'idle' | 'downloading' | 'applied' | 'error';

export function ConsoleUpdateDialog({
  info,
  onDismiss,
  play = (n) => soundEngine.play(n),
  now,
}: ConsoleUpdateDialogProps) {
  const stores = useStores();
  const kind = useControllerKind(stores.controller);
  const [stage, setStage] = useState<Stage>('idle');
  const [error, setError] = useState('');
  const [holder] = useState(() => ({
    stage: 'idle' as Stage,
    timer: undefined as ReturnType<typeof setTimeout> | undefined,
  }));
  holder.stage = stage;
  useEffect(() => () => clearTimeout(holder.timer), []);

  const latest = String(info.latestVersion ?? '');
  const size = sizeText(info);
  const notes = notesText(info.releaseNotes);

  const apply = async () => {
    if (holder.stage === 'downloading' || holder.stage === 'applied') return;
    holder.stage = 'downloading';
    setStage('downloading');
    setError('');
    try {
      await stores.app.ApplyUpdate();
      holder.stage = 'applied';
      setStage('applied');
      raiseToast(stores, 'success', fixed`Установлена ${latest}. Перезапуск через 2 сек…`);
      holder.timer = setTimeout(() => void stores.app.RestartApp().catch(() => {}), restartDelayMs);
    } catch (err) {
      const text = errorText(err);
      holder.stage = 'error';
      setStage('error');
      setError(text);
      raiseToast(stores, 'error', fixed('Не удалось обновить: ') + text);
    }
  };
  const skip = async () => {
    try {
      await stores.app.SkipUpdate(latest);
    } catch {
      // dismissed all the same
    }
    onDismiss();
  };
  const choose = (key: string) => {
    play('select');
    if (key === 'apply') void apply();
    else if (key === 'later') onDismiss();
    else if (key === 'skip') void skip();
  };

  const applyLabel =
    stage === 'downloading' ? fixed('Качаю…') : stage === 'applied' ? fixed('✓ Готово') : fixed('Обновить');
  return (
    <CardMenu
      testId="update-dialog"
      level={layerLevels.update}
      title={
        <>
          <span class="console-update-sign">⬆</span> {fixed('Доступно обновление')}
        </>
      }
      cards={[
        {
          key: 'apply',
          sign: '⬇',
          label: applyLabel,
          description: fixed`Скачать ${latest} (~${size} MB), применить, перезапуститься.`,
          variant: 'primary',
        },
        {
          key: 'later',
          sign: '⏱',
          label: fixed('Позже'),
          description: fixed('Закрыть окно. Напомню при следующем запуске.'),
        },
        {
          key: 'skip',
          sign: '🚫',
          label: fixed('Пропустить'),
          description: fixed`Больше не показывать ${latest}. Следующая версия снова всплывёт.`,
          variant: 'danger',
        },
      ]}
      gridClass="cols-1 cols-3-from-768"
      hint={relabel(fixed('← → выбор · A / Enter подтвердить · B / Esc — «Позже»'), kind)}
      frozen={stage === 'downloading'}
      onChoose={choose}
      onBack={() => {
        play('back');
        onDismiss();
      }}
      onBackdrop={onDismiss}
      play={play}
      now={now}
      before={
        <>
          <div class="console-update-version" data-testid="update-version">
            <span class="chip console-accent-chip">{latest}</span>{' '}
            {fixed`текущая ${String(info.currentVersion ?? '')} · ~${size} MB`}
          </div>
          {notes ? (
            <div class="console-update-notes" data-testid="update-notes">
              <div class="console-update-notes-title">{fixed('Что нового')}</div>
              <div class="vt-pre-line">{notes}</div>
            </div>
          ) : null}
          {error ? (
            <div class="console-error-box" data-testid="update-error">
              {error}
            </div>
          ) : null}
        </>
      }
    />
  );
}
