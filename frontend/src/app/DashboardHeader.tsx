// The dashboard toolbar: scan, back up all, open the backups folder, then the
// search field and the sort choice. The root owns every value and action.

import { useT } from '../i18n/language';
import type { SortKey } from '../lib/storage';
import type { DashboardActions } from './DesktopFace';

const sortLabels: [SortKey, string][] = [
  ['name', 'По имени'],
  ['recent', 'Недавно играл'],
  ['playtime', 'Больше играл'],
  ['installSize', 'Размер папки игры'],
];

export interface DashboardHeaderProps {
  scanning: boolean;
  actions: DashboardActions;
  search: string;
  setSearch: (text: string) => void;
  sortBy: SortKey;
  setSortBy: (key: SortKey) => void;
}

export function DashboardHeader({ scanning, actions, search, setSearch, sortBy, setSortBy }: DashboardHeaderProps) {
  const t = useT();
  return (
    <header class="dashboard-header">
      <button
        class="btn btn-primary"
        data-action="scan"
        disabled={scanning}
        title="Полный скан: лаунчеры + диски + матчинг сейвов + reverse-обход манифеста Ludusavi"
        onClick={actions.scan}
      >
        {`↻ ${scanning ? t('actions.scanning') : t('actions.scan')}`}
      </button>
      <button class="btn" data-action="backup-all" onClick={actions.backupAll}>
        {`⛁ ${t('actions.backupAll')}`}
      </button>
      <button class="btn" data-action="open-backups" onClick={actions.openBackups}>
        {`📁 ${t('actions.openBackups')}`}
      </button>
      <div class="gap" />
      <input
        class="input search"
        type="search"
        placeholder={t('filter.search')}
        value={search}
        onInput={(e) => setSearch((e.target as HTMLInputElement).value)}
      />
      <select
        class="input"
        title="Сортировка плиток"
        data-testid="sort"
        value={sortBy}
        onChange={(e) => setSortBy((e.target as HTMLSelectElement).value as SortKey)}
      >
        {sortLabels.map(([key, label]) => (
          <option key={key} value={key}>
            {label}
          </option>
        ))}
      </select>
    </header>
  );
}
