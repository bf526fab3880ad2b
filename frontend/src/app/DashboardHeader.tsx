// The dashboard toolbar: scan, back up all, open the backups folder, then the
// search field and the sort choice. The desktop face owns the search text and
// the sort key; the actions work on the page stores.

import { fixed, useT } from '../i18n/language';
import type { SortKey } from '../lib/storage';
import { useStore } from '../lib/store';
import { useStores } from '../stores/page';
import { dashboardActions } from './actions';

const sortLabels: [SortKey, string][] = [
  ['name', fixed('По имени')],
  ['recent', fixed('Недавно играл')],
  ['playtime', fixed('Больше играл')],
  ['installSize', fixed('Размер папки игры')],
];

export interface DashboardHeaderProps {
  search: string;
  setSearch: (text: string) => void;
  sortBy: SortKey;
  setSortBy: (key: SortKey) => void;
}

export function DashboardHeader({ search, setSearch, sortBy, setSortBy }: DashboardHeaderProps) {
  const t = useT();
  const stores = useStores();
  const { scanning } = useStore(stores.scan);
  const actions = dashboardActions(stores);
  return (
    <header class="dashboard-header">
      <button
        class="btn btn-primary"
        data-action="scan"
        disabled={scanning}
        title={fixed('Полный скан: лаунчеры + диски + матчинг сейвов + reverse-обход манифеста Ludusavi')}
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
        title={fixed('Сортировка плиток')}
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
