// Card 7: the save watcher and its quiet time.

import { fixed } from '../../i18n/language';
import { useStores } from '../../stores/page';
import { quietMinutesFromText, quietMinutesShown } from '../model';
import { Card, Check, CommitNumber, type CardProps } from '../parts';

export function WatcherCard({ cfg, setQuietly }: CardProps) {
  const { app } = useStores();
  return (
    <Card id="watcher" caption="Auto-backup (watcher)">
      <Check
        testid="watcher-enabled"
        checked={cfg.watcherEnabled === true}
        label={fixed('Следить за изменениями сейвов и автоматически бэкапить')}
        onToggle={(on) => setQuietly(() => app.WatcherToggle(on), { watcherEnabled: on })}
      />
      <div class="settings-row">
        <span>{fixed('Бэкап через')}</span>
        <CommitNumber
          testid="quiet-minutes"
          value={quietMinutesShown(cfg.watcherDebounceMs)}
          min={1}
          max={1440}
          commit={async (text) => {
            const minutes = quietMinutesFromText(text);
            await setQuietly(() => app.SetWatcherDebounceMinutes(minutes), { watcherDebounceMs: minutes * 60_000 });
          }}
        />
        <span>{fixed('минут тишины после последнего изменения')}</span>
      </div>
      <div class="text-muted settings-help">
        {fixed(
          'При запущенной игре авто-бэкап откладывается (файлы могут быть открыты). Включается также из иконки в трее (правой кнопкой → Auto-backup).',
        )}
      </div>
    </Card>
  );
}
