// The Switch page's two dialogs: moving one console save to or from a PC save
// folder, and restoring a console backup to the console (also onto another
// profile) or unpacking it into a PC save folder. Every write asks first.

import { useEffect, useState } from 'preact/hooks';
import { raiseToast } from '../app/actions';
import { confirmDialog } from '../dialogs/ConfirmDialog';
import { Modal } from '../dialogs/Modal';
import { fixed } from '../i18n/language';
import { errorText } from '../lib/errors';
import { formatDateTime, formatSize } from '../lib/format';
import type { GameView } from '../records';
import { useStores } from '../stores/page';
import {
  allFolders,
  sameGameFolders,
  type FolderChoice,
  type SwitchBackup,
  type SwitchEntry,
  type SwitchUploadPlan,
} from './model';
import { count } from '../lib/plural';

// The folder list of a dialog: all folders once the user asked for them,
// else the same game's; a single same-game folder is chosen at once.
function useFolderChoice(games: GameView[], title: string) {
  const [showAll, setShowAll] = useState(false);
  const same = sameGameFolders(games, title);
  const [folder, setFolder] = useState(() => (same.length === 1 ? same[0].id : ''));
  return { showAll, setShowAll, list: showAll ? allFolders(games) : same, folder, setFolder };
}

function NoMatchBox({ title, showAll }: { title: string; showAll: () => void }) {
  return (
    <div class="card" data-testid="no-match">
      <div>{fixed`На этом ПК не найдено игры «${title}» — переносить сейв не с чем и некуда.`}</div>
      <div class="text-muted">
        {fixed(
          'Если игра всё-таки установлена, но называется иначе (например, на консоли русское название, а на ПК английское), можно выбрать папку вручную.',
        )}
      </div>
      <button class="btn btn-ghost" data-action="show-all" onClick={showAll}>
        {fixed('Всё равно выбрать папку вручную')}
      </button>
    </div>
  );
}

interface FolderState {
  showAll: boolean;
  list: FolderChoice[];
  folder: string;
  setFolder: (id: string) => void;
}

function FolderSelect({ choice, label }: { choice: FolderState; label: string }) {
  return (
    <div>
      <div>
        {label}
        {choice.showAll ? '' : fixed(' · только папки этой же игры')}
      </div>
      {choice.showAll ? (
        <div style="color:#f59e0b">
          {fixed(
            'Ручной выбор: приложение не проверяет, что это та же игра. Сейв от другой игры консоль не прочитает.',
          )}
        </div>
      ) : null}
      <select
        class="input"
        data-testid="folder"
        value={choice.folder}
        onChange={(e) => choice.setFolder((e.currentTarget as HTMLSelectElement).value)}
      >
        <option value="">{fixed('— выбери папку сейва —')}</option>
        {choice.list.map((f) => (
          <option key={f.id} value={f.id}>
            {f.label}
          </option>
        ))}
      </select>
    </div>
  );
}

export interface TransferDialogProps {
  title: string;
  profile: string;
  games: GameView[];
  onClose: () => void;
  onDone: () => void;
}

export function SwitchTransferDialog({ title, profile, games, onClose, onDone }: TransferDialogProps) {
  const stores = useStores();
  const [direction, setDirection] = useState<'toPC' | 'toSwitch'>('toPC');
  const choice = useFolderChoice(games, title);
  const [plan, setPlan] = useState<SwitchUploadPlan | null>(null);
  const [busy, setBusy] = useState(false);
  const toPC = direction === 'toPC';

  const guard = async (work: () => Promise<void>) => {
    setBusy(true);
    try {
      await work();
    } catch (err) {
      raiseToast(stores, 'error', errorText(err));
    }
    setBusy(false);
  };
  const showPlan = () =>
    guard(async () => setPlan((await stores.app.PreviewSwitchUpload(choice.folder, title, profile)) ?? null));
  const run = async () => {
    if (toPC) {
      const yes = await confirmDialog(
        {
          title: fixed('Перенести сейв со Switch на ПК?'),
          body:
            fixed`Файлы сейва «${title} / ${profile}» будут скопированы в выбранную папку на ПК.` +
            '\n\n' +
            fixed('Текущее состояние сейва на ПК будет автоматически забэкаплено перед перезаписью.'),
          confirmLabel: fixed('Перенести'),
          variant: 'danger',
        },
        { bus: stores.controller },
      );
      if (!yes) return;
      await guard(async () => {
        const r = await stores.app.TransferSwitchToPC(title, profile, choice.folder);
        raiseToast(stores, 'success', fixed`Перенесено файлов: ${r?.files ?? 0}`);
        onClose();
      });
      return;
    }
    const planText = plan
      ? fixed`Заменится файлов: ${plan.replaced ?? 0}, добавится: ${plan.newFiles ?? 0}. Останется нетронутыми: ${plan.untouched?.length ?? 0}.` +
        '\n\n'
      : '';
    const yes = await confirmDialog(
      {
        title: fixed('Записать сейв с ПК на консоль?'),
        body:
          fixed`На консоли будет изменён сейв «${title} / ${profile}».` +
          '\n\n' +
          planText +
          fixed(
            'Перед записью приложение обязательно снимет бэкап текущего сейва с консоли — если бэкап не удастся, перенос будет отменён.',
          ),
        confirmLabel: fixed('Записать на консоль'),
        variant: 'danger',
      },
      { bus: stores.controller },
    );
    if (!yes) return;
    await guard(async () => {
      await stores.app.TransferPCToSwitch(choice.folder, title, profile);
      raiseToast(stores, 'success', fixed('Сейв записан на консоль'));
      onDone();
      onClose();
    });
  };

  const turn = (d: 'toPC' | 'toSwitch') => {
    setDirection(d);
    setPlan(null);
  };
  const footer = (
    <>
      <button class="btn" data-action="cancel" onClick={onClose}>
        {fixed('Отмена')}
      </button>
      {toPC ? null : (
        <button class="btn" data-action="plan" disabled={!choice.folder || busy} onClick={showPlan}>
          {fixed('Показать план')}
        </button>
      )}
      <button class="btn btn-primary" data-action="run" disabled={!choice.folder || busy} onClick={run}>
        {busy ? fixed('Работаю…') : toPC ? fixed('Switch → ПК') : fixed('ПК → Switch')}
      </button>
    </>
  );
  return (
    <Modal open width="2xl" title={fixed`Перенос сейва · ${title} / ${profile}`} onClose={onClose} footer={footer}>
      <div style="display:flex;gap:0.5rem;margin-bottom:0.75rem">
        <button class={`btn${toPC ? ' btn-primary' : ''}`} data-direction="toPC" onClick={() => turn('toPC')}>
          {fixed('Switch → ПК')}
        </button>
        <button class={`btn${toPC ? '' : ' btn-primary'}`} data-direction="toSwitch" onClick={() => turn('toSwitch')}>
          {fixed('ПК → Switch')}
        </button>
      </div>
      {choice.list.length === 0 ? (
        <NoMatchBox title={title} showAll={() => choice.setShowAll(true)} />
      ) : (
        <FolderSelect
          choice={{ ...choice, setFolder: (id: string) => (choice.setFolder(id), setPlan(null)) }}
          label={toPC ? fixed('Куда положить на ПК') : fixed('Что взять с ПК')}
        />
      )}
      {toPC ? null : (
        <div style="color:#f59e0b" data-testid="write-note">
          {fixed(
            'Единственное действие в приложении, которое пишет на консоль. Перед записью автоматически снимается бэкап текущего сейва со Switch; если он не удастся — перенос не состоится.',
          )}
        </div>
      )}
      {plan ? (
        <div class="card" data-testid="plan">
          <div>
            {fixed`План (ничего ещё не записано): заменить ${plan.replaced ?? 0}, добавить ${plan.newFiles ?? 0}, всего ${formatSize(plan.totalBytes)} · не тронем ${count(plan.untouched?.length, 'file')} на консоли`}
          </div>
          <div class="mono" style="max-height:12rem;overflow:auto">
            {(plan.writes ?? []).map((w) => (
              <div key={w.rel} style="display:flex;justify-content:space-between">
                <span>
                  <span style={{ color: w.replaces ? '#f59e0b' : '#22c55e' }}>
                    {w.replaces ? fixed('заменить') : fixed('добавить')}
                  </span>{' '}
                  {w.rel}
                </span>
                <span>{formatSize(w.size)}</span>
              </div>
            ))}
          </div>
        </div>
      ) : null}
    </Modal>
  );
}

export interface RestoreDialogProps {
  backup: SwitchBackup;
  games: GameView[];
  connected: boolean;
  onClose: () => void;
  onDone: () => void;
}

export function SwitchRestoreDialog({ backup, games, connected, onClose, onDone }: RestoreDialogProps) {
  const stores = useStores();
  const [dest, setDest] = useState<'console' | 'pc'>(() => (connected ? 'console' : 'pc'));
  const [entries, setEntries] = useState<SwitchEntry[] | null>(null);
  const [entriesError, setEntriesError] = useState('');
  const [profile, setProfile] = useState(backup.profile);
  const choice = useFolderChoice(games, backup.title);
  const [busy, setBusy] = useState(false);
  const toConsole = dest === 'console';

  useEffect(() => {
    if (!toConsole || !connected) return;
    let alive = true;
    setEntries(null);
    setEntriesError('');
    stores.app.GetSwitchTitleEntries(backup.title).then(
      (list) => alive && setEntries(Array.isArray(list) ? list : []),
      (err: unknown) => alive && setEntriesError(errorText(err)),
    );
    return () => {
      alive = false;
    };
  }, [stores, toConsole, connected, backup.title]);

  const when = formatDateTime(backup.createdAt);
  const other = profile !== backup.profile;
  const enabled = !busy && (toConsole ? connected && Boolean(profile) && !entriesError : Boolean(choice.folder));

  const run = async () => {
    const yes = toConsole
      ? await confirmDialog(
          {
            title: fixed('Восстановить бэкап на консоль?'),
            body:
              fixed`Бэкап «${backup.title} / ${backup.profile}» от ${when} будет записан на консоль в профиль «${profile}».` +
              '\n\n' +
              (other
                ? fixed`⚠ Это ДРУГОЙ профиль, не тот, с которого снят бэкап (${backup.profile}). Текущий сейв профиля «${profile}» будет перезаписан.` +
                  '\n\n'
                : '') +
              fixed(
                'Перед записью приложение обязательно снимет бэкап текущего сейва этого профиля — если бэкап не удастся, восстановление будет отменено.',
              ),
            confirmLabel: fixed('Восстановить на консоль'),
            variant: 'danger',
          },
          { bus: stores.controller },
        )
      : await confirmDialog(
          {
            title: fixed('Восстановить бэкап в папку на ПК?'),
            body:
              fixed`Файлы из бэкапа «${backup.title} / ${backup.profile}» будут распакованы в выбранную папку.` +
              '\n\n' +
              fixed(
                'Текущее содержимое папки будет автоматически забэкаплено перед перезаписью. Консоль не затрагивается.',
              ),
            confirmLabel: fixed('Восстановить'),
            variant: 'danger',
          },
          { bus: stores.controller },
        );
    if (!yes) return;
    setBusy(true);
    try {
      if (toConsole) {
        await stores.app.RestoreSwitchBackupToConsole(backup.archivePath, backup.title, profile);
        raiseToast(stores, 'success', fixed`Сейв восстановлен на консоль · профиль ${profile}`);
        onDone();
      } else {
        const r = await stores.app.ExtractSwitchBackupToPC(backup.archivePath, choice.folder);
        raiseToast(stores, 'success', fixed`Распаковано файлов: ${r?.files ?? 0}`);
      }
      onClose();
    } catch (err) {
      raiseToast(stores, 'error', errorText(err));
    }
    setBusy(false);
  };

  const footer = (
    <>
      <button class="btn" data-action="cancel" onClick={onClose}>
        {fixed('Отмена')}
      </button>
      <button class="btn btn-primary" data-action="run" disabled={!enabled} onClick={run}>
        {busy ? fixed('Работаю…') : toConsole ? fixed('Восстановить на консоль') : fixed('Распаковать на ПК')}
      </button>
    </>
  );
  return (
    <Modal
      open
      width="2xl"
      title={fixed`Восстановление · ${backup.title} / ${backup.profile}`}
      onClose={onClose}
      footer={footer}
    >
      <div class="text-muted">
        {fixed`Снят ${when} · ${count(backup.fileCount, 'file')} · ${formatSize(backup.totalBytes)}`}
        {backup.serial ? fixed` · консоль ${backup.serial}` : ''}
      </div>
      <div style="display:flex;gap:0.5rem;margin:0.75rem 0">
        <button
          class={`btn${toConsole ? ' btn-primary' : ''}`}
          data-dest="console"
          disabled={!connected}
          title={fixed('Нужна подключённая консоль')}
          onClick={() => setDest('console')}
        >
          {fixed('На консоль')}
        </button>
        <button class={`btn${toConsole ? '' : ' btn-primary'}`} data-dest="pc" onClick={() => setDest('pc')}>
          {fixed('В папку на ПК')}
        </button>
      </div>
      {toConsole ? (
        <div>
          <div>{fixed('В какой профиль на консоли')}</div>
          {entriesError ? <div class="error-text">{entriesError}</div> : null}
          {entries === null && !entriesError ? (
            <div class="text-muted">{fixed('Читаю профили с консоли…')}</div>
          ) : entries ? (
            <select
              class="input"
              data-testid="profile"
              value={profile}
              onChange={(e) => setProfile((e.currentTarget as HTMLSelectElement).value)}
            >
              {entries.map((e) => (
                <option key={e.name} value={e.name}>
                  {e.name}
                  {e.kind === 'profile' ? '' : fixed(' (сейв-данные)')}
                  {fixed` — сейчас ${e.fileCount ?? 0} ф · ${formatSize(e.sizeBytes)}`}
                  {e.name === backup.profile ? fixed(' · откуда снят бэкап') : ''}
                </option>
              ))}
            </select>
          ) : null}
          {other ? (
            <div style="color:#f59e0b" data-testid="other-profile">
              {fixed`Восстановление на другой профиль: сейв аккаунта «${backup.profile}» будет записан поверх сейва «${profile}».`}
            </div>
          ) : null}
        </div>
      ) : choice.list.length === 0 ? (
        <NoMatchBox title={backup.title} showAll={() => choice.setShowAll(true)} />
      ) : (
        <>
          <FolderSelect choice={choice} label={fixed('В какую папку сейва на ПК')} />
          <div class="text-muted">{fixed('Консоль при этом не затрагивается.')}</div>
        </>
      )}
    </Modal>
  );
}
