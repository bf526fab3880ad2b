// Card 3: the archive folder for removed games, never the backup folder or
// inside it.

import { fixed, useT } from '../../i18n/language';
import { useStores } from '../../stores/page';
import { insideBackupRoot } from '../model';
import { Card, str, type CardProps } from '../parts';

export function ArchiveRootCard({ cfg, setQuietly, toast, pickFolder }: CardProps) {
  const { app } = useStores();
  const t = useT();
  const chooseArchiveRoot = async () => {
    const path = await pickFolder(fixed('Папка для архивов игр'));
    if (!path) return;
    if (insideBackupRoot(path, str(cfg.backupRoot))) {
      toast('error', fixed('Выберите папку вне папки бэкапов сейвов.'));
      return;
    }
    await setQuietly(() => app.SetArchiveRoot(path), { archiveRoot: path });
  };
  return (
    <Card id="archiveRoot" caption={fixed('Папка архива игр (необязательно)')}>
      <div class="settings-row">
        <input
          class="input grow"
          readOnly
          value={str(cfg.archiveRoot)}
          placeholder={fixed('не задана')}
          data-testid="archive-root"
        />
        <button class="btn btn-primary" data-testid="pick-archive-root" onClick={chooseArchiveRoot}>
          {t('actions.pickFolder')}
        </button>
        {cfg.archiveRoot ? (
          <button
            class="btn"
            data-testid="clear-archive-root"
            title={fixed('Не предлагать архивирование')}
            onClick={() => setQuietly(() => app.SetArchiveRoot(''), { archiveRoot: '' })}
          >
            ✕
          </button>
        ) : null}
      </div>
      <div class="text-muted settings-help">
        {fixed(
          'Если задана — при удалении standalone-игры во вкладке «Хранилище» можно не удалять её, а сжать в zip сюда. Лучше выбрать другой диск: архив на том же диске освободит только разницу.',
        )}
      </div>
    </Card>
  );
}
