// Card 2: the backup folder, its move dialog and the reconcile of the folder
// with the database.

import { useEffect, useState } from 'preact/hooks';
import { Modal } from '../../dialogs/Modal';
import { fixed, useT } from '../../i18n/language';
import { errorText } from '../../lib/errors';
import { formatSize } from '../../lib/format';
import type { RelocateProgress } from '../../records';
import { useStores } from '../../stores/page';
import { moveDoneToast, moveProgressView, reconcileToast } from '../model';
import { Card, str, type CardProps } from '../parts';

interface MoveDialog {
  path: string;
  files: number;
  bytes: number;
}

export function BackupRootCard({ cfg, setCfg, setQuietly, toast, pickFolder, alive }: CardProps) {
  const stores = useStores();
  const { app, on } = stores;
  const t = useT();
  const [reconciling, setReconciling] = useState(false);
  const [move, setMove] = useState<MoveDialog | null>(null);
  const [moving, setMoving] = useState(false);
  const [progress, setProgress] = useState<RelocateProgress | null>(null);
  useEffect(() => on('backuproot:progress', (p) => alive.current && setProgress(p)), [on]);

  const chooseBackupRoot = async () => {
    const path = await pickFolder(fixed('Папка для бэкапов'));
    const current = str(cfg.backupRoot);
    if (!path || path === current) return;
    let usage;
    try {
      usage = await app.GetBackupRootUsage(current);
    } catch (err) {
      toast('error', errorText(err));
      return;
    }
    if (!(usage?.files > 0)) {
      await setQuietly(() => app.SetBackupRoot(path), { backupRoot: path });
      return;
    }
    setProgress(null);
    setMove({ path, files: usage.files, bytes: usage.bytes });
  };

  const switchOnly = async () => {
    if (!move) return;
    try {
      await app.SetBackupRoot(move.path);
      setCfg((c) => ({ ...c, backupRoot: move.path }));
      setMove(null);
    } catch (err) {
      console.error('SetBackupRoot:', errorText(err));
    }
  };

  const runMove = async (deleteOld: boolean) => {
    if (!move) return;
    setMoving(true);
    try {
      const r = await app.MoveBackupRoot(move.path, deleteOld);
      setCfg((c) => ({ ...c, backupRoot: r.newRoot }));
      const [level, message] = moveDoneToast(r, t);
      toast(level, message);
      setMove(null);
    } catch (err) {
      toast('error', `${t('settings.moveFailed')} ${errorText(err)}`);
    } finally {
      setMoving(false);
    }
  };

  const reconcile = async () => {
    setReconciling(true);
    try {
      toast('success', reconcileToast(await app.ReconcileBackups()));
    } catch (err) {
      toast('error', `Reconcile failed: ${errorText(err)}`);
    } finally {
      setReconciling(false);
    }
  };

  const shown = progress ? moveProgressView(progress) : null;
  return (
    <Card id="backupRoot" caption={t('settings.backupRoot')}>
      <div class="settings-row">
        <input class="input grow" readOnly value={str(cfg.backupRoot)} data-testid="backup-root" />
        <button class="btn btn-primary" data-testid="pick-backup-root" onClick={chooseBackupRoot}>
          {t('actions.pickFolder')}
        </button>
      </div>
      <div class="settings-row">
        <button
          class="btn"
          data-testid="reconcile"
          disabled={reconciling}
          title={fixed(
            'Просканировать папку бэкапов на диске и пересинхронизировать БД (импортирует zip-ы у которых нет строк в БД, чистит мёртвые ссылки на удалённые файлы)',
          )}
          onClick={reconcile}
        >
          {reconciling ? '↻ Reconcile…' : '🔄 Reconcile backups'}
        </button>
        <span class="text-muted">
          {fixed('Перечитать диск и пересоздать строки snapshots для всех найденных zip+manifest')}
        </span>
      </div>
      <Modal
        open={move !== null}
        width="lg"
        pad={stores.controller}
        title={t('settings.moveTitle')}
        onClose={() => !moving && setMove(null)}
        footer={
          <div class="settings-row" data-testid="move-footer">
            <button class="btn" disabled={moving} onClick={() => setMove(null)}>
              {t('settings.moveCancel')}
            </button>
            <button class="btn" disabled={moving} data-move="switch" onClick={switchOnly}>
              {t('settings.moveSwitchOnly')}
            </button>
            <button class="btn" disabled={moving} data-move="copy" onClick={() => runMove(false)}>
              {t('settings.moveCopy')}
            </button>
            <button class="btn btn-primary" disabled={moving} data-move="move" onClick={() => runMove(true)}>
              {t('settings.moveMove')}
            </button>
          </div>
        }
      >
        {move ? (
          <div data-testid="move-dialog">
            <div class="mono">
              {str(cfg.backupRoot)}
              {' → '}
              <span class="text-white">{move.path}</span>
            </div>
            <p>{t('settings.moveBody').replace('{n}', String(move.files)).replace('{size}', formatSize(move.bytes))}</p>
            <ul class="settings-list">
              <li>{t('settings.moveHintMove')}</li>
              <li>{t('settings.moveHintCopy')}</li>
              <li>{t('settings.moveHintSwitch')}</li>
            </ul>
            {moving ? (
              <div data-testid="move-progress">
                <div class="settings-bar">
                  <div class="settings-bar-fill" style={{ width: `${shown?.percent ?? 0}%` }} />
                </div>
                <div class="text-muted">{shown ? shown.line : t('settings.moveChecking')}</div>
              </div>
            ) : null}
          </div>
        ) : null}
      </Modal>
    </Card>
  );
}
