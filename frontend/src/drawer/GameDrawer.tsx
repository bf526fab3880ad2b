// The desktop face's page for one game, sliding in from the right over the
// library: header with chips, re-binding actions, installations with their
// play buttons, save locations with backup and migration, play history, and
// snapshots with restore and delete. Every action goes to the program's bound
// operations; a refusal shows the program's text in an error toast.

import { useEffect, useRef, useState } from 'preact/hooks';
import { raiseToast, runDeps } from '../app/actions';
import { useButton, useNav, useScroll } from '../controller/bus';
import { FocusWalker } from '../controller/focusWalker';
import { confirmDialog, type ConfirmOptions } from '../dialogs/ConfirmDialog';
import { useDialogFocus } from '../dialogs/dialogFocus';
import { openChoiceDialogs } from '../dialogs/openCount';
import { fixed, useT } from '../i18n/language';
import { errorText } from '../lib/errors';
import { coverUrl, formatDateTime, formatDuration, formatRelative, formatSize } from '../lib/format';
import { useStore } from '../lib/store';
import type { GameView, ManifestHit, PlaySession, RestoreProgress, SaveLocation } from '../records';
import { uniqueChips } from '../library/library';
import { SourceChipView } from '../library/SourceBadge';
import { isActive, launchFlow, returnToGame } from '../run/runState';
import { soundEngine } from '../sound';
import { useStores } from '../stores/page';
import { DeepScanDialog } from './DeepScanDialog';
import { askFolder } from '../dialogs/TypedFolderDialog';
import { ManifestPickerDialog } from './ManifestPickerDialog';
import { RestoreProgressBar, type RestoreOutcome } from './RestoreProgressBar';
import { backupToast, locationOptionLabel, migrationPair, sessionDuration } from './texts';
import { count } from '../lib/plural';
import { saveKindLabel, sessionSourceLabel, sourceHintLabel, triggerLabel } from '../lib/labels';

type Busy = 'backup' | 'launch' | 'restore' | 'delete' | 'migrate' | 'rmloc' | 'addsave' | 'rematch' | null;

export const firstFocusDelayMs = 50;

export interface GameDrawerProps {
  view: GameView;
  onClose: () => void;
  onChanged: () => void;
}

function Path({ text, muted }: { text?: string; muted?: boolean }) {
  return (
    <div class={`truncate-start${muted ? ' text-muted vt-small' : ''}`} title={text}>
      <bdi>{text ?? ''}</bdi>
    </div>
  );
}

// A selector of the migration card over the game's save locations.
function LocationSelect(props: {
  locations: readonly SaveLocation[];
  title: string;
  testId: string;
  value: string;
  onChange: (id: string) => void;
}) {
  return (
    <select
      class="input grow"
      title={props.title}
      data-testid={props.testId}
      value={props.value}
      onChange={(e) => props.onChange((e.target as HTMLSelectElement).value)}
    >
      {props.locations.map((l) => (
        <option key={l.id} value={l.id}>
          {locationOptionLabel(l)}
        </option>
      ))}
    </select>
  );
}

export function GameDrawer({ view, onClose, onChanged }: GameDrawerProps) {
  const t = useT();
  const stores = useStores();
  const { app, controller } = stores;
  const run = useStore(stores.run);
  const g = view.game;
  const installs = view.installations ?? [];
  const locations = view.saveLocations ?? [];
  const snapshots = view.snapshots ?? [];

  const [busy, setBusy] = useState<Busy>(null);
  const [picker, setPicker] = useState(false);
  const [deepScan, setDeepScan] = useState(false);
  const [sessions, setSessions] = useState<PlaySession[]>([]);
  const [migrateFrom, setMigrateFrom] = useState('');
  const [migrateTo, setMigrateTo] = useState('');
  const [progress, setProgress] = useState<RestoreProgress | null>(null);
  const [outcomes, setOutcomes] = useState<Record<string, RestoreOutcome>>({});
  const panel = useRef<HTMLDivElement>(null);
  const [walker] = useState(() => new FocusWalker(() => panel.current));
  // Tab stays in the drawer; on closing, the focus goes back to the tile that
  // opened it.
  useDialogFocus(panel);
  const overlay = picker || deepScan;

  const toast = (level: 'info' | 'success' | 'warning' | 'error', message: string) =>
    raiseToast(stores, level, message);
  // A confirmation that answers this page's controller.
  const ask = (question: ConfirmOptions) => confirmDialog(question, { bus: controller });

  // The play history, fetched again when the game's play facts change; an
  // answer after the drawer closed is dropped, a failure keeps the list.
  useEffect(() => {
    let alive = true;
    app.ListPlaySessions(g.id, 50).then(
      (list) => alive && Array.isArray(list) && setSessions(list),
      (err: unknown) => console.error('ListPlaySessions:', err),
    );
    return () => {
      alive = false;
    };
  }, [g.id, g.lastPlayedAt, g.totalPlaySeconds]);

  // The snapshot whose restore call is still unanswered. The events and the
  // call's answer come over different connections, so the last progress
  // event may arrive after the answer: only the running restore's events
  // count, and the answer alone ends the busy state.
  const restoring = useRef<string | null>(null);
  useEffect(
    () =>
      stores.on('restore:progress', (p: RestoreProgress) => {
        if (p && p.snapshotId === restoring.current) setProgress(p);
      }),
    [stores],
  );

  useEffect(() => {
    const timer = setTimeout(() => walker.focusFirst(), firstFocusDelayMs);
    return () => clearTimeout(timer);
  }, [g.id]);

  useEffect(() => {
    if (overlay) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') onClose();
      else if (e.key === 'PageDown' || e.key === 'PageUp') {
        e.preventDefault();
        panel.current?.scrollBy({ top: e.key === 'PageDown' ? 360 : -360, behavior: 'smooth' });
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [overlay, onClose]);

  const inputOff = () => overlay || openChoiceDialogs() > 0;
  useNav(controller, (dir) => !inputOff() && walker.nav(dir));
  useButton(controller, (button) => {
    if (inputOff()) return;
    if (button === 'a') walker.press();
    else if (button === 'b' || button === 'back') {
      soundEngine.play('back');
      onClose();
    }
  });
  useScroll(controller, ({ dy }) => !overlay && walker.scroll(dy));

  // Runs one busy action; a refusal shows `failPrefix` and the program's text
  // in an error toast, and the busy mark is cleared whatever the outcome.
  const act = async (kind: Exclude<Busy, null>, failPrefix: string, work: () => Promise<void>) => {
    setBusy(kind);
    try {
      await work();
    } catch (err) {
      toast('error', failPrefix + errorText(err));
    } finally {
      setBusy(null);
    }
  };

  const showFolder = (path: string) =>
    void app.ShowItemInFolder(path).catch((err: unknown) => toast('error', fixed('Открыть папку: ') + errorText(err)));

  const backup = () =>
    act('backup', fixed('Бэкап не удался: '), async () => {
      toast('info', fixed`Бэкаплю ${g.name}…`);
      const [level, text] = backupToast(await app.BackupGame(g.id));
      toast(level, text);
      onChanged();
    });

  const restore = async (snapshotId: string) => {
    const ok = await ask({
      title: fixed('Восстановить сейв?'),
      body: fixed('Текущее состояние будет автоматически забэкаплено перед перезаписью.'),
      confirmLabel: fixed('Восстановить'),
    });
    if (!ok) return;
    restoring.current = snapshotId;
    setProgress({ snapshotId, phase: 'backup', done: 0, total: 0 });
    setOutcomes((o) => ({ ...o, [snapshotId]: { pending: true } }));
    await act('restore', fixed('Восстановление: '), async () => {
      try {
        const result = await app.RestoreSnapshot(snapshotId, true);
        setOutcomes((o) => ({ ...o, [snapshotId]: { result } }));
        toast(
          'success',
          fixed`Сейв восстановлен: ${count(result.files, 'file')}, ${formatSize(result.bytes)} — проверено`,
        );
        onChanged();
      } catch (err) {
        setOutcomes((o) => ({ ...o, [snapshotId]: { error: errorText(err) } }));
        throw err;
      } finally {
        restoring.current = null;
        setProgress(null);
      }
    });
  };

  // A refused delete or detach (the file is locked, the folder is another
  // game's) shows the program's text like every other action of the drawer;
  // the list is read again either way.
  const removeAfterConfirm = async (
    kind: 'delete' | 'rmloc',
    question: ConfirmOptions,
    call: () => Promise<unknown>,
  ) => {
    if (!(await ask(question))) return;
    await act(kind, '', async () => {
      try {
        await call();
      } finally {
        onChanged();
      }
    });
  };

  const remove = (snapshotId: string) =>
    removeAfterConfirm(
      'delete',
      {
        title: fixed('Удалить снэпшот навсегда?'),
        body: fixed('Архив будет стёрт с диска без возможности восстановления.'),
        confirmLabel: fixed('Удалить'),
        variant: 'danger',
      },
      () => app.DeleteSnapshot(snapshotId),
    );

  const detach = (locationId: string) =>
    removeAfterConfirm(
      'rmloc',
      {
        title: fixed('Открепить папку сейва?'),
        body: fixed(
          'Папка отвяжется от этой игры в базе и не вернётся при следующем запуске. Файлы на диске не трогаются, её снэпшоты остаются в папке бэкапов этой игры.',
        ),
        confirmLabel: fixed('Открепить'),
      },
      () => app.RemoveSaveLocation(locationId),
    );

  const migrate = async () => {
    const pair = migrationPair(locations, migrateFrom, migrateTo);
    if (!pair) {
      toast('error', fixed('Выбери разные источник и назначение'));
      return;
    }
    const ok = await ask({
      title: fixed('Перенести сейвы?'),
      body: [
        fixed('Файлы из'),
        pair.from.path,
        fixed('будут скопированы в'),
        pair.to.path,
        fixed('(одноимённые перезапишутся). Текущее состояние назначения сначала забэкапится.'),
      ].join('\n'),
      confirmLabel: fixed('Перенести'),
    });
    if (!ok) return;
    await act('migrate', fixed('Перенос: '), async () => {
      await app.MigrateSave(g.id, pair.from.id, pair.to.id);
      toast('success', fixed('Сейвы перенесены (создан preMigrate-бэкап).'));
      onChanged();
    });
  };

  const addSave = () =>
    act('addsave', fixed('Не удалось добавить: '), async () => {
      const path = await askFolder(app, fixed('Выбери папку с сейвами'), controller);
      if (!path) return;
      await app.AddManualSaveLocation(g.id, path);
      onChanged();
      toast('success', fixed('Папка сейва добавлена'));
    });

  const rebind = (hit: ManifestHit | null) => {
    setPicker(false);
    void act('rematch', fixed('Не удалось перепривязать: '), async () => {
      if (hit) {
        await app.RematchGame(g.id, hit.key);
        toast('success', fixed`Привязано к ${hit.name}`);
      } else {
        await app.ClearManifestOverride(g.id);
        toast('success', fixed('Override сброшен'));
      }
      onChanged();
    });
  };

  const play = (installationId: string) =>
    act('launch', '', async () => {
      await launchFlow(runDeps(stores), g.id, installationId, g.name);
    });

  const thisGameActive = isActive(run) && run.gameId === g.id;
  const header = coverUrl(g.heroPath) ?? coverUrl(g.coverPath);
  const playSeconds = g.totalPlaySeconds ?? 0;
  const pair = migrationPair(locations, migrateFrom, migrateTo);

  return (
    <div
      class="drawer-backdrop"
      data-testid="game-drawer"
      data-game-id={g.id}
      data-game-name={g.name}
      onClick={(e) => e.target === e.currentTarget && onClose()}
    >
      <div class="drawer-panel" ref={panel} role="dialog">
        <div
          class="drawer-header"
          style={header ? { backgroundImage: `url("${header}")` } : undefined}
          data-has-image={header ? 'true' : undefined}
        >
          <div class="drawer-header-fade" />
          <button class="btn btn-ghost drawer-close" data-action="close-drawer" onClick={onClose}>
            ✕
          </button>
          <div class="drawer-header-bottom">
            <h2 class="drawer-title">{g.name}</h2>
            <div class="drawer-chips">
              {uniqueChips(installs).map((c) => (
                <SourceChipView key={c.label} chip={c} />
              ))}
              {g.steamAppId ? <span class="chip">{`AppID ${g.steamAppId}`}</span> : null}
              {g.lastPlayedAt ? (
                <span
                  class="chip"
                  title={`Last played: ${formatDateTime(g.lastPlayedAt)}`}
                >{`▶ ${formatRelative(g.lastPlayedAt)}`}</span>
              ) : null}
              {playSeconds > 0 ? (
                <span class="chip" title={fixed('Сумма по всем сессиям')}>{`⏱ ${formatDuration(playSeconds)}`}</span>
              ) : null}
            </div>
          </div>
        </div>

        <div class="drawer-row">
          <button
            class="btn"
            data-action="rematch"
            disabled={busy !== null}
            title={fixed('Перепривязать к другой записи Ludusavi (правильная игра)')}
            onClick={() => setPicker(true)}
          >
            {fixed('🔄 Перевыбрать игру')}
          </button>
          <button
            class="btn"
            data-action="deep-scan"
            disabled={busy !== null}
            title={fixed('Поискать сейвы глубже по Saved Games / My Games / AppData')}
            onClick={() => setDeepScan(true)}
          >
            {fixed('🔍 Глубокий скан')}
          </button>
          <button
            class="btn"
            data-action="add-save"
            disabled={busy === 'addsave'}
            title={fixed('Указать папку сейва вручную')}
            onClick={() => void addSave()}
          >
            {fixed('➕ Папка сейва')}
          </button>
        </div>

        <section class="drawer-section" data-section="installations">
          <h3>{t('drawer.installations')}</h3>
          {installs.length === 0 ? <div class="text-muted">{t('drawer.noInstallations')}</div> : null}
          {installs.map((inst) => (
            <div key={inst.id} class="card drawer-card" data-installation-id={inst.id}>
              <div class="drawer-chips">
                <SourceChipView chip={uniqueChips([inst])[0]} />
                {(inst.installDirSizeBytes ?? 0) > 0 ? (
                  <span
                    class="chip chip-amber"
                    title={fixed`Размер папки игры: ${formatSize(inst.installDirSizeBytes)}`}
                  >
                    {`💾 ${formatSize(inst.installDirSizeBytes)}`}
                  </span>
                ) : inst.installDirSizeAt ? (
                  <span class="chip">{fixed('пусто')}</span>
                ) : (
                  <span class="chip text-muted" title={fixed('Размер ещё не подсчитан — фоновый walker в работе')}>
                    …
                  </span>
                )}
              </div>
              <div class="drawer-card-main">
                <div class="grow">
                  <Path text={inst.rootPath} />
                  <Path text={inst.exePath} muted />
                </div>
                <button class="btn" data-action="show-install" onClick={() => showFolder(inst.rootPath ?? '')}>
                  📁
                </button>
                {thisGameActive ? (
                  <button
                    class="btn btn-primary"
                    data-action="return"
                    disabled={run.phase === 'launching'}
                    onClick={() => void returnToGame(runDeps(stores))}
                  >
                    {run.phase === 'launching' ? fixed('⏳ Запускается…') : fixed('↩ Вернуться в игру')}
                  </button>
                ) : (
                  <button
                    class="btn btn-primary"
                    data-action="play"
                    disabled={busy === 'launch'}
                    onClick={() => void play(inst.id)}
                  >
                    {`▶ ${t('actions.play')}`}
                  </button>
                )}
              </div>
            </div>
          ))}
        </section>

        <section class="drawer-section" data-section="saves">
          <div class="drawer-section-head">
            <h3>{t('drawer.saveLocations')}</h3>
            <button
              class="btn btn-primary"
              data-action="backup"
              disabled={busy === 'backup' || locations.length === 0}
              onClick={() => void backup()}
            >
              {busy === 'backup' ? fixed('⛁ Бэкаплю…') : `⛁ ${t('actions.backup')}`}
            </button>
          </div>
          {locations.length === 0 ? <div class="text-muted">{t('drawer.noSaves')}</div> : null}
          {locations.map((loc) => (
            <div key={loc.id} class="card drawer-card" data-location-id={loc.id}>
              <div class="drawer-chips">
                <span class="chip">{saveKindLabel(loc.kind)}</span>
                {loc.sourceHint ? <span class="chip">{sourceHintLabel(loc.sourceHint)}</span> : null}
                {loc.isJunction ? <span class="chip">{fixed('ссылка на другую папку')}</span> : null}
              </div>
              <div class="drawer-card-main">
                <div class="grow">
                  <Path text={loc.path} />
                  <div class="text-muted vt-small">
                    {`${count(loc.fileCount, 'file')} · ${formatSize(loc.sizeBytes)} · ${formatDateTime(loc.mtime)}`}
                  </div>
                </div>
                <button class="btn" data-action="show-save" onClick={() => showFolder(loc.path)}>
                  📁
                </button>
                <button
                  class="btn"
                  data-action="detach"
                  title={fixed('Открепить от игры')}
                  disabled={busy === 'rmloc'}
                  onClick={() => void detach(loc.id)}
                >
                  ✕
                </button>
              </div>
            </div>
          ))}
          {locations.length >= 2 ? (
            <div class="card drawer-card" data-testid="migration">
              <div class="drawer-card-title">{fixed('Перенос сейвов между установками')}</div>
              <div class="drawer-card-main">
                <LocationSelect
                  locations={locations}
                  title={fixed('Источник')}
                  testId="migrate-from"
                  value={migrateFrom || locations[0].id}
                  onChange={setMigrateFrom}
                />
                <span>→</span>
                <LocationSelect
                  locations={locations}
                  title={fixed('Назначение')}
                  testId="migrate-to"
                  value={migrateTo || locations[1].id}
                  onChange={setMigrateTo}
                />
                <button
                  class="btn btn-primary"
                  data-action="migrate"
                  data-ready={pair ? 'true' : undefined}
                  disabled={busy === 'migrate'}
                  onClick={() => void migrate()}
                >
                  {busy === 'migrate' ? fixed('Переношу…') : fixed('Перенести')}
                </button>
              </div>
            </div>
          ) : null}
        </section>

        <section class="drawer-section" data-section="history">
          <div class="drawer-section-head">
            <h3>{fixed('История запусков')}</h3>
            {playSeconds > 0 ? (
              <span class="text-muted vt-small">
                {fixed`всего: ${formatDuration(playSeconds)} · ${count(sessions.length, 'session')}`}
              </span>
            ) : null}
          </div>
          {sessions.length === 0 ? (
            <div class="text-muted vt-small">
              {fixed(
                'Нет данных. Трекер опрашивает запущенные процессы каждые 30 сек — после первого запуска игры (полный цикл: запустил → закрыл) сессия появится здесь.',
              )}
            </div>
          ) : null}
          {sessions.map((s) => (
            <div key={s.id} class="session-line" data-session-id={s.id}>
              {s.endedAt ? (
                <span class="chip">{sessionSourceLabel(s.source)}</span>
              ) : (
                <span class="chip chip-green">{fixed('▶ играет сейчас')}</span>
              )}
              <span>{formatDateTime(s.startedAt)}</span>
              {s.endedAt ? <span>{`→ ${formatDateTime(s.endedAt)}`}</span> : null}
              <span class="grow" />
              <span class="text-muted">{sessionDuration(s)}</span>
            </div>
          ))}
        </section>

        <section class="drawer-section" data-section="snapshots">
          <h3>{t('drawer.snapshots')}</h3>
          {snapshots.length === 0 ? <div class="text-muted">{t('drawer.noSnapshots')}</div> : null}
          {snapshots.map((snap) => {
            const mine = progress?.snapshotId === snap.id ? progress : null;
            return (
              <div key={snap.id} data-snapshot-id={snap.id}>
                <div class="card drawer-card">
                  <div class="drawer-card-main">
                    <div class="grow">
                      <div class="drawer-chips">
                        <span class="chip">{triggerLabel(snap.trigger)}</span>
                        <span>{formatDateTime(snap.createdAt)}</span>
                        <span class="text-muted">{`· ${formatSize(snap.compressedBytes)} / ${formatSize(snap.totalBytes)}`}</span>
                        <span class="text-muted">{`· ${count(snap.fileCount, 'file')}`}</span>
                      </div>
                      <Path text={snap.archivePath} muted />
                      {typeof snap.note === 'string' && snap.note !== '' ? (
                        <div class="text-warning" data-snapshot-note>
                          {snap.note}
                        </div>
                      ) : null}
                    </div>
                    <button class="btn" data-action="show-snapshot" onClick={() => showFolder(snap.archivePath)}>
                      📁
                    </button>
                    <button
                      class="btn"
                      data-action="restore"
                      disabled={busy === 'restore'}
                      onClick={() => void restore(snap.id)}
                    >
                      {mine ? fixed('↻ Восстанавливаю…') : `↺ ${t('actions.restore')}`}
                    </button>
                    <button
                      class="btn"
                      data-action="delete"
                      disabled={busy === 'delete'}
                      onClick={() => void remove(snap.id)}
                    >
                      ✕
                    </button>
                  </div>
                </div>
                <RestoreProgressBar progress={mine} outcome={outcomes[snap.id]} />
              </div>
            );
          })}
        </section>
      </div>
      {picker ? (
        <ManifestPickerDialog app={app} initialText={g.name} onPick={rebind} onClose={() => setPicker(false)} />
      ) : null}
      {deepScan ? (
        <DeepScanDialog app={app} gameId={g.id} toast={toast} onAdded={onChanged} onClose={() => setDeepScan(false)} />
      ) : null}
    </div>
  );
}
