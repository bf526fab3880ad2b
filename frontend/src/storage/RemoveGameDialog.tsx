// The desktop removal dialog: the space the removal frees, the methods the
// storage service offers for this installation, the saves with the choice to
// back them up first, and the job's progress until it ends. Closing is ignored
// while the job runs; the archive, verify and backup phases can be stopped.

import { useEffect, useState } from 'preact/hooks';
import { raiseToast } from '../app/actions';
import { confirmDialog } from '../dialogs/ConfirmDialog';
import { Modal } from '../dialogs/Modal';
import { fixed } from '../i18n/language';
import { errorText } from '../lib/errors';
import { formatDateTime, formatRelative, formatSize } from '../lib/format';
import { useStores } from '../stores/page';
import {
  canStop,
  confirmLabel,
  countText,
  defaultMethod,
  methodText,
  phaseLabel,
  progressPercent,
  quietUninstallRefusal,
  removalNotes,
  removalToast,
  showsFreeForecast,
  type CleanupProgress,
  type SaveFolderInfo,
  type StorageDrive,
  type StorageItem,
} from './model';
import { count } from '../lib/plural';

export interface RemoveDialogProps {
  item: StorageItem;
  archiveRoot: string;
  drive?: StorageDrive;
  onClose: () => void;
  // The job ended (done, refused or handed off): the screen reloads the overview.
  onDone: () => void;
}

// The removal job shared by the desktop and console dialogs: the chosen
// method, the backup flag, busy and this installation's last progress.
export function useRemovalJob({ item, onDone }: Pick<RemoveDialogProps, 'item' | 'onDone'>) {
  const stores = useStores();
  const [method, setMethod] = useState<string | null>(() => defaultMethod(item.methods));
  const [backup, setBackup] = useState(() => (item.saveCount ?? 0) > 0);
  const [busy, setBusy] = useState(false);
  const [progress, setProgress] = useState<CleanupProgress | null>(null);

  useEffect(
    () =>
      stores.on('cleanup:progress', (p: CleanupProgress) => {
        if (p?.installationId === item.installationId) setProgress(p);
      }),
    [stores, item.installationId],
  );

  const run = async (confirmQuiet: boolean): Promise<void> => {
    if (!method) return;
    setBusy(true);
    setProgress(null);
    try {
      const request = { installationId: item.installationId, method, backupSaves: backup, confirmQuiet };
      const result = await stores.app.RemoveGameInstall(request);
      const [level, text] = removalToast(result, item, backup);
      raiseToast(stores, level, text);
    } catch (err) {
      const text = errorText(err);
      // An uninstaller that removes the game without asking anything runs
      // only after the user confirmed it here a second time.
      if (text === quietUninstallRefusal && !confirmQuiet) {
        const yes = await confirmDialog(
          {
            title: fixed('Деинсталлятор без вопросов'),
            body: fixed`Деинсталлятор «${item.uninstallerName || item.gameName}» удалит игру сразу, без своего окна подтверждения. Запустить его?`,
            confirmLabel: fixed('Запустить деинсталлятор'),
            variant: 'danger',
          },
          { bus: stores.controller },
        );
        if (yes) return run(true);
        setBusy(false);
        return;
      }
      raiseToast(stores, 'error', text);
    }
    setBusy(false);
    onDone();
  };

  const stop = () => {
    stores.app.CancelStorageJob().catch((err: unknown) => raiseToast(stores, 'error', errorText(err)));
  };

  return { method, setMethod, backup, setBackup, busy, progress, start: () => void run(false), stop };
}

export function SpaceForecast({
  item,
  method,
  drive,
  short = false,
}: {
  item: StorageItem;
  method: string | null;
  drive?: StorageDrive;
  short?: boolean;
}) {
  const amount = item.sharedFolder
    ? short
      ? fixed('неизвестно')
      : fixed('неизвестно сколько')
    : item.sizeKnown
      ? formatSize(item.sizeBytes)
      : short
        ? fixed('считается')
        : fixed('размер ещё считается');
  return (
    <div class="remove-forecast" data-testid="forecast">
      <div>
        {fixed('Освободится')} <span class="remove-forecast-size">{amount}</span> {fixed(' на ')}
        {item.drive} {drive?.system ? fixed('(системный)') : null}
      </div>
      {showsFreeForecast(item, method, drive) ? (
        <div data-testid="free-forecast">
          {short ? fixed('Свободно: ') : fixed`Свободно на ${String(item.drive ?? '').replace(/:$/, '')}: `}
          {formatSize(drive!.freeBytes)}
          {' → '}
          <span style="color:#22c55e">{formatSize((drive!.freeBytes ?? 0) + (item.sizeBytes ?? 0))}</span>
        </div>
      ) : null}
      <div class="text-muted mono truncate-start" title={item.rootPath}>
        <bdi>{item.rootPath}</bdi>
      </div>
    </div>
  );
}

export function SavesList({ item }: { item: StorageItem }) {
  const saves: SaveFolderInfo[] = item.saves ?? [];
  const others = item.otherInstalls ?? [];
  const newest = saves[0]?.mtime;
  return (
    <div class="saves-list">
      {saves.map((s) => (
        <div key={s.path} class="saves-line">
          <span class="mono truncate-start" title={s.path}>
            <bdi>{s.path}</bdi>
          </span>
          <span>{s.mtime ? formatDateTime(s.mtime) : fixed('дата неизвестна')}</span>
          <span>{formatSize(s.sizeBytes)}</span>
          {s.mtime && s.mtime === newest && saves.length > 1 ? <span class="chip">{fixed('новее всех')}</span> : null}
          {s.insideInstall ? (
            <span class="chip" style="color:#f59e0b">
              {fixed('удалится с игрой')}
            </span>
          ) : (
            <span class="chip">{fixed('останется')}</span>
          )}
        </div>
      ))}
      <div class="text-muted">
        {fixed('Бэкап берёт все папки выше')}
        {others.length ? fixed(' — они общие для всех установок игры') : ''}
        {fixed('. Даты — на момент последнего скана.')}
        {others.length ? (
          <>
            {fixed(' Другая установка: ')}
            <span class="mono">{others.join(', ')}</span>
            {fixed(' — её сейвы те же.')}
          </>
        ) : null}
      </div>
    </div>
  );
}

// The saves section's texts: the backup choice's sub-line and the warning box.
export function savesWarning(item: StorageItem, backup: boolean): { text: string; danger: boolean } | null {
  if (!item.savesInsideInstall) return null;
  const text = fixed('⚠ Часть сейвов лежит внутри папки игры и удалится вместе с ней.');
  return backup ? { text, danger: false } : { text: text + fixed(' Без бэкапа они пропадут навсегда.'), danger: true };
}

export function backupSubLine(item: StorageItem, short = false): string {
  const last = item.lastBackupAt
    ? fixed`Последний бэкап: ${formatRelative(item.lastBackupAt)}.`
    : fixed('Бэкапов ещё не было.');
  const tail = short
    ? fixed('Не получится — игра не будет тронута.')
    : fixed('Если бэкап не получится — игра не будет тронута.');
  return fixed`${count(item.saveCount, 'folder')}, ${formatSize(item.saveBytes)}. ` + last + ' ' + tail;
}

// The progress area keeps one size from the job's start to its end: the
// phase line stays on one row and the note's row is kept while no note shows,
// so redrawing progress never moves the dialog or its stop button.
export function JobProgress({ progress, method }: { progress: CleanupProgress | null; method: string | null }) {
  const percent = progressPercent(progress);
  return (
    <div class="remove-progress" data-testid="remove-progress">
      <div class="remove-progress-line">
        <span data-testid="phase">{phaseLabel(progress, method)}</span>{' '}
        <span class="text-muted">{countText(progress)}</span>
      </div>
      <div class="progress-track">
        {percent === null ? (
          <div class="progress-fill animate-pulse" style="width:33%" />
        ) : (
          <div class="progress-fill" style={{ width: `${percent}%` }} />
        )}
      </div>
      <div class="remove-progress-note">
        {progress?.phase === 'delete' ? (
          <div class="text-muted" data-testid="no-stop-note">
            {fixed('Удаление уже не остановить — дождитесь окончания.')}
          </div>
        ) : null}
      </div>
    </div>
  );
}

export function RemoveGameDialog(props: RemoveDialogProps) {
  const { item, archiveRoot, drive, onClose } = props;
  const job = useRemovalJob(props);
  const { method, busy, progress, backup } = job;
  const methods = item.methods ?? [];
  const hasSaves = (item.saveCount ?? 0) > 0;
  const warning = savesWarning(item, backup);
  const danger = method === 'delete';

  // While the job runs the footer keeps its height with or without the stop
  // button, so the dialog does not shrink when the delete phase removes it.
  const footer = busy ? (
    <div class="remove-footer">
      {canStop(progress) ? (
        <button class="btn" data-action="stop" onClick={job.stop}>
          {fixed('Остановить')}
        </button>
      ) : null}
    </div>
  ) : (
    <>
      <button class="btn" data-action="cancel" onClick={onClose}>
        {fixed('Отмена')}
      </button>
      <button
        class={`btn btn-primary${danger ? ' btn-danger' : ''}`}
        data-action="confirm"
        disabled={!method}
        onClick={job.start}
      >
        {confirmLabel(method)}
      </button>
    </>
  );

  return (
    <Modal
      open
      width="xl"
      title={fixed`Удалить «${item.gameName}»?`}
      onClose={() => !busy && onClose()}
      footer={footer}
    >
      <SpaceForecast item={item} method={method} drive={drive} />
      <div class="remove-methods" inert={busy}>
        {methods.map((m) => {
          const text = methodText(m, item, archiveRoot);
          const chosen = m === method;
          return (
            <label
              key={m}
              class={`card remove-method${chosen ? (m === 'delete' ? ' chosen danger' : ' chosen') : ''}`}
              data-method={m}
            >
              <input
                type="radio"
                name="remove-method"
                checked={chosen}
                disabled={busy}
                onChange={() => job.setMethod(m)}
              />
              <div>
                <div class="remove-method-title">{text.title}</div>
                <div class="text-muted">{text.hint}</div>
              </div>
            </label>
          );
        })}
      </div>
      {removalNotes(item, method, archiveRoot).map((note) => (
        <div key={note} class="remove-note">
          {note}
        </div>
      ))}
      <h4>{fixed('Сейвы')}</h4>
      {hasSaves ? (
        <>
          <label class="remove-backup">
            <input
              type="checkbox"
              data-testid="backup-saves"
              checked={backup}
              disabled={busy}
              onChange={(e) => job.setBackup((e.currentTarget as HTMLInputElement).checked)}
            />
            <span>{fixed('Сделать бэкап всех сейвов перед удалением')}</span>
          </label>
          <div class="text-muted">{backupSubLine(item)}</div>
          <SavesList item={item} />
          {warning ? (
            <div
              data-testid="saves-warning"
              class="remove-warning"
              style={{ color: warning.danger ? '#ef4444' : '#f59e0b' }}
            >
              {warning.text}
            </div>
          ) : (
            <div class="text-muted">{fixed('Сами папки сейвов при удалении игры не трогаются.')}</div>
          )}
        </>
      ) : (
        <div class="text-muted">{fixed('Сейвы этой игры не найдены — бэкапить нечего.')}</div>
      )}
      {busy ? <JobProgress progress={progress} method={method} /> : null}
    </Modal>
  );
}
