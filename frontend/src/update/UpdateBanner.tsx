// The desktop strip that offers a newer release of the program: apply it
// (download, install, restart two seconds later), postpone it, or skip that
// version; a link opens the release page in the system browser.

import { useState } from 'preact/hooks';
import { raiseToast } from '../app/actions';
import { fixed } from '../i18n/language';
import { errorText } from '../lib/errors';
import type { UpdateInfo } from '../records';
import { useStores } from '../stores/page';
import { notesPreview, restartDelayMs, sizeText } from './banner';

type Stage = 'none' | 'downloading' | 'applied';

export function UpdateBanner({ info, onDismiss }: { info: UpdateInfo; onDismiss: () => void }) {
  const stores = useStores();
  const { app } = stores;
  const [stage, setStage] = useState<Stage>('none');
  const [error, setError] = useState('');
  const latest = String(info.latestVersion ?? '');
  const notes = typeof info.releaseNotes === 'string' ? info.releaseNotes : '';
  const releaseUrl = typeof info.releaseUrl === 'string' ? info.releaseUrl : '';
  const busy = stage !== 'none';

  const apply = async () => {
    setStage('downloading');
    setError('');
    try {
      await app.ApplyUpdate();
    } catch (err) {
      const text = errorText(err);
      setStage('none');
      setError(text);
      raiseToast(stores, 'error', fixed('Не удалось обновить: ') + text);
      return;
    }
    setStage('applied');
    raiseToast(stores, 'success', fixed`Установлена ${latest}. Перезапуск через 2 сек…`);
    setTimeout(() => {
      app.RestartApp().catch(() => {
        // the page stays as it is; the next start runs the new version anyway
      });
    }, restartDelayMs);
  };

  const skip = async () => {
    try {
      await app.SkipUpdate(latest);
    } catch (err) {
      console.error('SkipUpdate:', err);
    }
    onDismiss();
  };

  const openRelease = (ev: Event) => {
    ev.preventDefault();
    app.OpenURL(releaseUrl).catch((err: unknown) => console.error('OpenURL:', err));
  };

  return (
    <div class="update-banner" data-testid="update-banner" data-stage={stage}>
      <span class="update-banner-sign">⬆️</span>
      <div class="update-banner-text">
        <div>
          <b>
            {fixed('Доступно обновление: ')}
            <span class="update-banner-version">{latest}</span>
          </b>{' '}
          <span class="text-muted update-banner-size" data-testid="update-size">
            {fixed('(текущая ')}
            {String(info.currentVersion ?? '')}
            {fixed(', ~')}
            {sizeText(info)}
            {fixed(' MB)')}
          </span>
        </div>
        {notes ? (
          <div class="update-banner-notes" title={notes} data-testid="update-notes">
            {notesPreview(notes)}
          </div>
        ) : null}
        {error ? (
          <div class="update-banner-error" data-testid="update-error">
            {error}
          </div>
        ) : null}
      </div>
      <div class="update-banner-actions">
        {stage === 'downloading' ? <span class="text-muted">{fixed('Качаю…')}</span> : null}
        <button
          class="btn btn-primary"
          data-action="apply-update"
          disabled={busy}
          title={fixed('Скачать и применить — после установки прила перезапустится')}
          onClick={() => void apply()}
        >
          {stage === 'downloading'
            ? fixed('↻ Качаю…')
            : stage === 'applied'
              ? fixed('✓ Применено')
              : fixed('⬇ Обновить')}
        </button>
        <button
          class="btn"
          data-action="later"
          disabled={busy}
          title={fixed('Сейчас не обновлять (напомню при следующем запуске)')}
          onClick={onDismiss}
        >
          {fixed('Позже')}
        </button>
        <button
          class="btn"
          data-action="skip-version"
          disabled={busy}
          title={fixed('Не показывать эту версию больше')}
          onClick={() => void skip()}
        >
          {fixed('Пропустить версию')}
        </button>
        {releaseUrl ? (
          <a class="update-banner-link" href={releaseUrl} data-action="release-page" onClick={openRelease}>
            {fixed('GitHub')}
          </a>
        ) : null}
      </div>
    </div>
  );
}
