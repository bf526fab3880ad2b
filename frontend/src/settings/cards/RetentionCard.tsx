// Card 6: how many snapshots each save folder keeps.

import { fixed, useT } from '../../i18n/language';
import { useStores } from '../../stores/page';
import { retentionFromText } from '../model';
import { Card, CommitNumber, type CardProps } from '../parts';

export function RetentionCard({ cfg, setQuietly }: CardProps) {
  const { app } = useStores();
  const t = useT();
  return (
    <Card id="retention" caption={t('settings.retention')}>
      <div class="settings-row">
        <CommitNumber
          testid="retention"
          value={typeof cfg.retentionKeepN === 'number' ? cfg.retentionKeepN : 0}
          min={0}
          max={1000}
          commit={async (text) => {
            const n = retentionFromText(text);
            await setQuietly(() => app.SetRetentionKeepN(n), { retentionKeepN: n });
          }}
        />
        <span>{fixed('снэпшотов на одну папку сейва (0 = без лимита)')}</span>
      </div>
      <div class="text-muted settings-help">
        {fixed('Старые сверх лимита удаляются автоматически после каждого нового бэкапа.')}
      </div>
    </Card>
  );
}
