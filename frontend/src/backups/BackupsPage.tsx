// The desktop backups page: one table of every snapshot of every game on this
// PC and every Switch console backup on this PC, newest first, filtered by
// origin. The Switch list is read once on mount; the snapshots follow the game
// list, which the page root reloads on its events.

import { useEffect, useState } from 'preact/hooks';
import { fixed } from '../i18n/language';
import { formatDateTime, formatSize } from '../lib/format';
import type { GameView } from '../records';
import { useStores } from '../stores/page';
import type { SwitchBackup } from '../switch/model';
import { backupRows, type Origin } from './rows';
import { triggerLabel } from '../lib/labels';

export function OriginChip({ origin }: { origin: Origin }) {
  return origin === 'switch' ? (
    <span class="chip chip-switch" title={fixed('Снят с консоли Nintendo Switch')}>
      Switch
    </span>
  ) : (
    <span class="chip chip-windows" title={fixed('Снят с этого ПК')}>
      Windows
    </span>
  );
}

export function BackupsPage({ games }: { games: GameView[] }) {
  const { app } = useStores();
  const [switchBackups, setSwitchBackups] = useState<SwitchBackup[]>([]);
  const [filter, setFilter] = useState<'all' | Origin>('all');

  useEffect(() => {
    let alive = true;
    app.ListSwitchBackups().then(
      (list) => alive && setSwitchBackups(Array.isArray(list) ? list : []),
      () => {
        // Without the Switch list the page shows the PC snapshots only.
      },
    );
    return () => {
      alive = false;
    };
  }, [app]);

  const rows = backupRows(games, switchBackups);
  const shown = filter === 'all' ? rows : rows.filter((r) => r.origin === filter);
  const count = (o: Origin) => rows.filter((r) => r.origin === o).length;
  const filterButton = (key: 'all' | Origin, label: string) => (
    <button class={`btn${filter === key ? ' btn-primary' : ''}`} data-filter={key} onClick={() => setFilter(key)}>
      {label}
    </button>
  );

  return (
    <div class="backups-page" data-testid="backups-page" style="padding:1rem">
      <div style="display:flex;gap:0.5rem;margin-bottom:0.75rem">
        {filterButton('all', fixed`Все (${rows.length})`)}
        {filterButton('windows', `Windows (${count('windows')})`)}
        {filterButton('switch', `Switch (${count('switch')})`)}
      </div>
      {shown.length === 0 ? (
        <div class="empty-state">{fixed('Снэпшотов пока нет.')}</div>
      ) : (
        <table class="data-table backups-table">
          <thead>
            <tr>
              <th>{fixed('Игра')}</th>
              <th>{fixed('Когда')}</th>
              <th>{fixed('Источник')}</th>
              <th class="num">{fixed('Файлов')}</th>
              <th class="num">{fixed('Размер')}</th>
              <th>{fixed('Архив')}</th>
            </tr>
          </thead>
          <tbody>
            {shown.map((r) => (
              <tr key={r.key} data-origin={r.origin}>
                <td>
                  <OriginChip origin={r.origin} /> {r.game}
                </td>
                <td>{formatDateTime(r.createdAt)}</td>
                <td>{r.origin === 'switch' ? r.source : triggerLabel(r.source)}</td>
                <td class="num">{r.files}</td>
                <td class="num">{formatSize(r.size)}</td>
                <td class="text-muted path-cell" title={r.archivePath}>
                  <div>{r.archivePath}</div>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </div>
  );
}
