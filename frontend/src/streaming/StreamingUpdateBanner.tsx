// The desktop strip that points to a newer release of the streaming host,
// closable until the next version: the closed version is kept in browser
// storage and, for when storage refuses, for this page's life.

import { useState } from 'preact/hooks';
import { fixed } from '../i18n/language';
import { readText, StorageKeys, writeText } from '../lib/storage';
import { useStore } from '../lib/store';
import { useStores } from '../stores/page';

export function StreamingUpdateBanner({ openSettings }: { openSettings: () => void }) {
  const stores = useStores();
  const status = useStore(stores.streaming);
  const [closed, setClosed] = useState('');
  const latest = status?.latest ?? '';
  if (!status?.updateAvailable || !latest) return null;
  if (latest === closed || latest === readText(StorageKeys.sunshineDismissed)) return null;

  const close = () => {
    writeText(StorageKeys.sunshineDismissed, latest);
    setClosed(latest);
  };

  return (
    <div class="streaming-banner" data-testid="streaming-banner">
      <span>
        {fixed('📡 Доступен Sunshine ')}
        <b>{latest}</b>
        {fixed` (сейчас ${status.version ?? ''})`}
      </span>
      <button class="btn streaming-banner-btn" data-action="open-settings" onClick={openSettings}>
        {fixed('Открыть настройки')}
      </button>
      <div class="gap" />
      <button
        class="btn streaming-banner-btn"
        data-action="close"
        title={fixed('Скрыть до следующей версии')}
        onClick={close}
      >
        ✕
      </button>
    </div>
  );
}
