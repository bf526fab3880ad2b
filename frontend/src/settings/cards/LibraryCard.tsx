// Card 1: the library scan.

import { useT, fixed } from '../../i18n/language';
import { useStore } from '../../lib/store';
import { useStores } from '../../stores/page';
import { Card, type CardProps } from '../parts';

export function LibraryCard({ toast }: CardProps) {
  const stores = useStores();
  const t = useT();
  const scan = useStore(stores.scan);
  return (
    <Card id="library" caption={fixed('Библиотека')}>
      <div class="settings-row">
        <button
          class="btn btn-primary"
          data-testid="settings-scan"
          disabled={scan.scanning}
          onClick={async () => {
            if ((await stores.scan.start()) === 'failed') toast('error', t('toast.scanFailed'));
          }}
        >
          {`↻ ${t(scan.scanning ? 'actions.scanning' : 'actions.scan')}`}
        </button>
        <span class="text-muted">
          {scan.scanning && scan.phase
            ? `⏳ ${scan.phase}`
            : fixed('Найти установленные игры и их сейвы на всех дисках')}
        </span>
      </div>
    </Card>
  );
}
