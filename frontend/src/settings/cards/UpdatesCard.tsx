// Card 10: the program's own updates.

import { fixed } from '../../i18n/language';
import { errorText } from '../../lib/errors';
import { useStores } from '../../stores/page';
import { Card, Check, str, type CardProps } from '../parts';

export function UpdatesCard({ cfg, setQuietly, toast }: CardProps) {
  const { app } = useStores();
  const checkUpdate = async () => {
    try {
      const info = await app.CheckForUpdate();
      if (info?.available === true)
        toast('success', fixed`Доступна ${str(info.latestVersion)}. Баннер появится сверху.`);
      else toast('info', fixed`Это последняя версия (${str(info?.currentVersion) || '?'}).`);
    } catch (err) {
      toast('error', fixed('Проверка обновления: ') + errorText(err));
    }
  };
  return (
    <Card id="updates" caption={fixed('Обновления')}>
      <Check
        testid="auto-check-updates"
        checked={cfg.autoCheckUpdates !== false}
        label={fixed('Автоматически проверять обновления при запуске')}
        onToggle={(on) => setQuietly(() => app.SetAutoCheckUpdates(on), { autoCheckUpdates: on })}
      />
      <div class="settings-row">
        <button class="btn" data-testid="check-update" onClick={checkUpdate}>
          {fixed('🔄 Проверить сейчас')}
        </button>
        <span class="text-muted">
          {fixed('Ищет новую версию в каналах релизов, заданных при сборке (GitHub и Gitea)')}
        </span>
      </div>
    </Card>
  );
}
