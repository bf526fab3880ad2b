// Shown over either face while the page cannot reach the program (it has
// stopped, or the tab is left from an earlier run): a toast cannot say so,
// since toasts travel through the program. "Try again" reads the game list
// again; an answer clears the state.

import { useT } from '../i18n/language';
import { useStore } from '../lib/store';
import { useStores } from '../stores/page';

export function LinkLostBanner() {
  const t = useT();
  const stores = useStores();
  if (useStore(stores.link) !== 'lost') return null;
  return (
    <div class="link-lost" role="alert" data-testid="link-lost">
      <div class="link-lost-text">
        <b>{t('link.lost')}</b>
        <span>{t('link.lostHint')}</span>
      </div>
      <button class="btn btn-primary" data-action="link-retry" onClick={() => void stores.games.reload()}>
        {t('link.retry')}
      </button>
    </div>
  );
}
