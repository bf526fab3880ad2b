// The desktop Switch page: the console's status, a scan of its saves, the
// selection of saves to back up into archives on this PC, the transfer of one
// save to or from a PC game's folder, and the console backups on this PC with
// their restore.

import { useEffect, useState } from 'preact/hooks';
import { raiseToast } from '../app/actions';
import { fixed } from '../i18n/language';
import { errorText } from '../lib/errors';
import { formatDateTime, formatSize } from '../lib/format';
import { useStore } from '../lib/store';
import type { GameView } from '../records';
import { useStores } from '../stores/page';
import {
  backupCounts,
  backupOutcome,
  hasPcGame,
  pairKey,
  profileNames,
  selectionPairs,
  shownTitles,
  type SwitchBackup,
  type SwitchLibrary,
} from './model';
import { SwitchRestoreDialog, SwitchTransferDialog } from './SwitchDialogs';
import { count } from '../lib/plural';

export function SwitchPage({ games }: { games: GameView[] }) {
  const stores = useStores();
  const { status, progress } = useStore(stores.switchState);
  const connected = Boolean(status?.connected);
  const [library, setLibrary] = useState<SwitchLibrary | null>(null);
  const [backups, setBackups] = useState<SwitchBackup[]>([]);
  const [selection, setSelection] = useState<Set<string>>(new Set());
  const [busy, setBusy] = useState<'' | 'scan' | 'backup'>('');
  const [search, setSearch] = useState('');
  const [onlyWithSaves, setOnlyWithSaves] = useState(true);
  const [transfer, setTransfer] = useState<{ title: string; profile: string } | null>(null);
  const [restore, setRestore] = useState<SwitchBackup | null>(null);

  const readBackups = () =>
    stores.app.ListSwitchBackups().then(
      (list) => setBackups(Array.isArray(list) ? list : []),
      (err: unknown) => console.error('ListSwitchBackups:', err),
    );
  useEffect(() => void readBackups(), [stores]);

  const scan = async () => {
    setBusy('scan');
    try {
      const lib = (await stores.app.ScanSwitch()) ?? { titles: [] };
      setLibrary(lib);
      setSelection(new Set());
      raiseToast(stores, 'success', fixed`Найдено игр на консоли: ${lib.titles?.length ?? 0}`);
    } catch (err) {
      raiseToast(stores, 'error', errorText(err));
    }
    setBusy('');
  };
  const backUp = async () => {
    if (selection.size === 0) return;
    setBusy('backup');
    try {
      const pairs = [...selection].map((k) => {
        const [title, profile] = JSON.parse(k) as [string, string];
        return { title, profile };
      });
      const [level, text] = backupOutcome(await stores.app.BackupSwitchSelection(pairs));
      raiseToast(stores, level, text);
      void readBackups();
    } catch (err) {
      raiseToast(stores, 'error', errorText(err));
    }
    setBusy('');
  };

  const titles = shownTitles(library, onlyWithSaves, search);
  const counts = backupCounts(backups);
  const add = (keys: string[]) => setSelection(new Set([...selection, ...keys]));
  const toggle = (key: string) => {
    const next = new Set(selection);
    if (!next.delete(key)) next.add(key);
    setSelection(next);
  };
  const statusTitle = status?.error
    ? String(status.error)
    : connected
      ? String(status?.serial ?? '')
      : fixed('Подключи консоль и запусти MTP-режим в DBI');

  return (
    <div
      class="switch-page"
      data-testid="switch-page"
      style="padding:1rem;display:flex;flex-direction:column;gap:0.75rem"
    >
      <div style="display:flex;flex-wrap:wrap;gap:0.5rem;align-items:center">
        <span
          class="chip"
          data-testid="switch-status"
          title={statusTitle}
          style={connected ? 'color:#22c55e' : undefined}
        >
          {connected ? fixed`Switch подключён · ${status?.serial ?? ''}` : fixed('Switch не подключён')}
        </span>
        <button class="btn" data-action="scan" disabled={!connected || busy !== ''} onClick={scan}>
          {busy === 'scan' ? fixed('Сканирую…') : fixed('Сканировать консоль')}
        </button>
        <button
          class="btn btn-primary"
          data-action="backup"
          disabled={!connected || busy !== '' || selection.size === 0}
          onClick={backUp}
        >
          {busy === 'backup' ? fixed('Бэкаплю…') : fixed`Забэкапить выбранное (${selection.size})`}
        </button>
        <input
          class="input"
          placeholder={fixed('Поиск по играм…')}
          value={search}
          onInput={(e) => setSearch((e.currentTarget as HTMLInputElement).value)}
        />
        <label title={fixed('Скрыть игры, у которых на консоли нет файлов сейвов')}>
          <input
            type="checkbox"
            data-testid="only-with-saves"
            checked={onlyWithSaves}
            onChange={(e) => setOnlyWithSaves((e.currentTarget as HTMLInputElement).checked)}
          />{' '}
          {fixed('только с сейвами')}
        </label>
      </div>
      {library ? (
        <div style="display:flex;flex-wrap:wrap;gap:0.5rem;align-items:center" data-testid="selection-bar">
          {fixed('Выделить:')}
          <button class="btn btn-ghost" data-select="profiles" onClick={() => add(selectionPairs(titles, null))}>
            {fixed('все профили')}
          </button>
          {profileNames(library).map((name) => (
            <button
              key={name}
              class="btn btn-ghost"
              data-select-profile={name}
              onClick={() => add(selectionPairs(titles, name))}
            >
              {name}
            </button>
          ))}
          <button class="btn btn-ghost" data-select="none" onClick={() => setSelection(new Set())}>
            {fixed('снять всё')}
          </button>
          <span class="text-muted">
            {fixed`Показано: ${count(titles.length, 'game')} · сканировано ${formatDateTime(library.scannedAt)}`}
          </span>
        </div>
      ) : null}
      {progress && (progress.total ?? 0) > 0 ? (
        <div data-testid="switch-progress">
          ⏳ {String(progress.phase ?? '')}: {progress.done ?? 0}/{progress.total} {String(progress.title ?? '')}
        </div>
      ) : null}
      {!library ? (
        <div class="empty-state">
          {connected
            ? fixed('Нажми «Сканировать консоль», чтобы прочитать сейвы со Switch.')
            : fixed('Подключи Switch по USB и запусти в DBI режим MTP. Уже сделанные бэкапы видны ниже и без консоли.')}
        </div>
      ) : (
        <table class="data-table" data-testid="titles">
          <thead>
            <tr>
              <th>{fixed('Игра')}</th>
              <th>{fixed('Профили и сейв-данные')}</th>
            </tr>
          </thead>
          <tbody>
            {titles.map((t) => {
              const pc = hasPcGame(games, t.name);
              return (
                <tr key={t.name} data-title={t.name}>
                  <td>
                    {t.name}
                    {t.installed ? null : (
                      <div style="color:#f59e0b" title={fixed('Игра удалена с консоли, но её сейв сохранился')}>
                        {fixed('игра не установлена')}
                      </div>
                    )}
                  </td>
                  <td style="display:flex;flex-wrap:wrap;gap:0.4rem">
                    {(t.entries ?? []).map((e) => {
                      const key = pairKey(t.name, e.name);
                      const empty = !((e.fileCount ?? 0) > 0);
                      const n = counts.get(key) ?? 0;
                      return (
                        <label key={e.name} class="chip" data-entry={e.name} style={empty ? 'opacity:0.4' : undefined}>
                          <input
                            type="checkbox"
                            disabled={empty}
                            checked={selection.has(key)}
                            onChange={() => toggle(key)}
                          />{' '}
                          {e.kind === 'profile' ? <b>{e.name}</b> : <i>{e.name}</i>}{' '}
                          {fixed`${e.fileCount ?? 0} ф · ${formatSize(e.sizeBytes)}`}
                          {n > 0 ? <span title={fixed`${n} бэкапов`}> ⛁{n}</span> : null}
                          {!empty && connected ? (
                            <button
                              class={`btn btn-ghost${pc ? ' btn-primary' : ' text-muted'}`}
                              data-action="transfer"
                              title={
                                pc
                                  ? fixed('Скопировать этот сейв на ПК или подсунуть вместо него сейв с ПК')
                                  : fixed(
                                      'На ПК нет игры с таким названием — перенос возможен только через ручной выбор папки',
                                    )
                              }
                              onClick={(ev) => {
                                ev.preventDefault();
                                setTransfer({ title: t.name, profile: e.name });
                              }}
                            >
                              {fixed('перенос ⇄')}
                            </button>
                          ) : null}
                        </label>
                      );
                    })}
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      )}
      <h3>{fixed`Бэкапы с консоли (${backups.length})`}</h3>
      {backups.length === 0 ? (
        <div class="text-muted">{fixed('Пока ничего не забэкаплено.')}</div>
      ) : (
        <table class="data-table switch-backups-table" data-testid="switch-backups">
          <thead>
            <tr>
              <th>{fixed('Игра')}</th>
              <th>{fixed('Профиль')}</th>
              <th>{fixed('Когда')}</th>
              <th class="num">{fixed('Файлов')}</th>
              <th class="num">{fixed('Размер')}</th>
              <th>{fixed('Восстановить')}</th>
              <th>{fixed('Архив')}</th>
            </tr>
          </thead>
          <tbody>
            {backups.map((b) => (
              <tr key={b.archivePath}>
                <td>
                  <span class="chip chip-switch">Switch</span> {b.title}
                </td>
                <td>{b.profile}</td>
                <td>{formatDateTime(b.createdAt)}</td>
                <td class="num">{b.fileCount ?? 0}</td>
                <td class="num">{formatSize(b.sizeOnDisk)}</td>
                <td>
                  <button
                    class="btn"
                    data-action="restore"
                    title={fixed('Восстановить этот бэкап — на консоль (можно на другой профиль) или в папку на ПК')}
                    onClick={() => setRestore(b)}
                  >
                    {fixed('Восстановить…')}
                  </button>
                </td>
                <td class="text-muted path-cell" title={b.archivePath}>
                  <div>{b.archivePath}</div>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      {transfer ? (
        <SwitchTransferDialog
          title={transfer.title}
          profile={transfer.profile}
          games={games}
          onClose={() => setTransfer(null)}
          onDone={() => void readBackups()}
        />
      ) : null}
      {restore ? (
        <SwitchRestoreDialog
          backup={restore}
          games={games}
          connected={connected}
          onClose={() => setRestore(null)}
          onDone={() => void readBackups()}
        />
      ) : null}
    </div>
  );
}
