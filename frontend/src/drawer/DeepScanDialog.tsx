// Save folders a deeper search proposes for a game; "➕ Добавить" adds one as
// a save location, closes the dialog and reloads the list.

import { useEffect, useState } from 'preact/hooks';
import type { Bridge } from '../bridge';
import { fixed } from '../i18n/language';
import { count } from '../lib/plural';
import { errorText } from '../lib/errors';
import { formatDateTime, formatSize } from '../lib/format';
import type { DeepScanCandidate } from '../records';
import { Overlay } from './Overlay';

export interface DeepScanProps {
  app: Bridge['App'];
  gameId: string;
  toast: (level: 'error', message: string) => void;
  onAdded: () => void;
  onClose: () => void;
}

export function DeepScanDialog({ app, gameId, toast, onAdded, onClose }: DeepScanProps) {
  const [found, setFound] = useState<DeepScanCandidate[] | null>(null);
  const [adding, setAdding] = useState('');

  useEffect(() => {
    let alive = true;
    app.DeepScanGame(gameId).then(
      (list) => alive && setFound(Array.isArray(list) ? list : []),
      (err: unknown) => {
        if (!alive) return;
        setFound([]);
        toast('error', errorText(err));
      },
    );
    return () => {
      alive = false;
    };
  }, [gameId]);

  const add = async (path: string) => {
    setAdding(path);
    try {
      await app.AddManualSaveLocation(gameId, path);
      onClose();
      onAdded();
    } catch (err) {
      toast('error', fixed`Не удалось добавить: ${errorText(err)}`);
    } finally {
      setAdding('');
    }
  };

  return (
    <Overlay
      testId="deep-scan"
      cardClass="deep-card"
      title={fixed('Глубокий скан сейвов')}
      onClose={onClose}
      footer={
        <button class="btn" onClick={onClose}>
          {fixed('Закрыть')}
        </button>
      }
    >
      <div class="vt-overlay-list">
        {found === null ? <div class="text-muted">{fixed('Сканирую Saved Games, My Games, AppData…')}</div> : null}
        {found && found.length === 0 ? (
          <div class="text-muted">{fixed('Кандидатов не найдено. Попробуй «Перевыбрать игру».')}</div>
        ) : null}
        {(found ?? []).map((c) => (
          <div key={c.path} class="card drawer-card deep-candidate">
            <div class="grow">
              <div class="truncate-start" title={c.path}>
                <bdi>{c.path}</bdi>
              </div>
              <div class="text-muted vt-small">
                {fixed`${count(c.fileCount, 'file')} · ${formatSize(c.sizeBytes)} · ${formatDateTime(c.mtime)} · оценка ${c.score} · ${c.reason}`}
              </div>
            </div>
            <button class="btn btn-primary" disabled={adding === c.path} onClick={() => void add(c.path)}>
              {fixed('➕ Добавить')}
            </button>
          </div>
        ))}
      </div>
    </Overlay>
  );
}
