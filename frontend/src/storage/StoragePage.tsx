// The desktop storage page: one card per drive with its bar of games, other
// data and free space, and the installed games below, filtered, grouped and
// sorted by the stored preferences, each with its remove button. Hovering a
// game previews on its drive's card how much space removing it would free.

import { useMemo, useState } from 'preact/hooks';
import { raiseToast } from '../app/actions';
import { fixed } from '../i18n/language';
import { coverUrl, formatDateTime, formatDuration, formatRelative, formatSize } from '../lib/format';
import { SourceBadge } from '../library/SourceBadge';
import { useStores } from '../stores/page';
import {
  driveBar,
  groupItems,
  isRemovable,
  passesFilters,
  previewBytes,
  readStoragePrefs,
  storageFilters,
  writeStoragePref,
  type ItemGroup,
  type StorageDrive,
  type StorageItem,
} from './model';
import { useStorageOverview } from './overview';
import { RemoveGameDialog } from './RemoveGameDialog';
import { count as countText } from '../lib/plural';

export interface DriveCardProps {
  drive: StorageDrive;
  active: boolean;
  preview: number;
  previewName?: string;
  onClick: () => void;
}

export function DriveCard({ drive, active, preview, previewName, onClick }: DriveCardProps) {
  const bar = driveBar(drive, preview);
  const share = (n: number) => (bar.total > 0 ? `${(n / bar.total) * 100}%` : '0%');
  const name = previewName ? `«${previewName}»` : fixed('Игра');
  return (
    <button
      class={`card drive-card${drive.system ? ' system' : ''}${active ? ' active' : ''}`}
      data-drive={drive.letter}
      title={
        active
          ? fixed('Показаны только игры этого диска — нажмите, чтобы снять фильтр')
          : fixed('Показать только игры этого диска')
      }
      onClick={onClick}
    >
      <div class="drive-head">
        <span class="drive-letter">{drive.letter}</span>
        <span>{drive.label || (drive.removable ? fixed('Съёмный диск') : fixed('Локальный диск'))}</span>
        {drive.system ? (
          <span class="chip" title={fixed('На этом диске установлена система')}>
            {fixed('⊞ Система')}
          </span>
        ) : null}
        {drive.removable ? <span class="chip">USB</span> : null}
      </div>
      <div class="drive-bar-wrap">
        <div class="drive-bar">
          <div
            class="drive-bar-games"
            style={{ width: share(bar.games - bar.preview) }}
            title={fixed`Игры: ${formatSize(bar.games)}`}
          />
          {bar.preview > 0 ? (
            <div
              class="drive-bar-preview animate-pulse"
              data-testid="drive-preview"
              style={{ width: share(bar.preview) }}
              title={fixed`${previewName || fixed('Игра')}: освободит ${formatSize(bar.preview)}`}
            />
          ) : null}
          <div
            class="drive-bar-other"
            style={{ width: share(bar.other) }}
            title={fixed`Прочее: ${formatSize(bar.other)}`}
          />
        </div>
        {bar.preview > 0 ? (
          <div class="drive-preview-box" data-testid="drive-preview-box">
            {name}
            {fixed(' освободит ')}
            {formatSize(bar.preview)}
            {fixed(': свободно ')}
            {formatSize(bar.free)}
            {' →'} <b>{formatSize(bar.free + bar.preview)}</b>
          </div>
        ) : null}
      </div>
      <table class="drive-table">
        <tbody>
          <tr>
            <td>{fixed('Всего')}</td>
            <td>{formatSize(bar.total)}</td>
          </tr>
          <tr>
            <td>{fixed('Занято')}</td>
            <td>{formatSize(bar.used)}</td>
          </tr>
          <tr>
            <td>
              <span class="drive-square games" />
              {fixed` Игры (${drive.gamesCount ?? 0})`}
            </td>
            <td>{formatSize(drive.gamesBytes)}</td>
          </tr>
          <tr>
            <td>
              <span class="drive-square other" />
              {fixed(' Прочее')}
            </td>
            <td>{formatSize(bar.other)}</td>
          </tr>
          <tr>
            <td>{fixed('Свободно')}</td>
            <td style={{ color: bar.low ? '#ef4444' : '#22c55e' }}>
              {formatSize(bar.free)} · {Math.round(bar.freeShare * 100)}%
            </td>
          </tr>
        </tbody>
      </table>
      {bar.low ? (
        <div class="drive-low" style="color:#ef4444">
          {drive.system
            ? fixed('Мало места на системном диске — система может работать нестабильно.')
            : fixed('Диск почти заполнен.')}
        </div>
      ) : null}
    </button>
  );
}

export function removeTooltip(item: StorageItem): string {
  if (item.running) return fixed('Игра запущена');
  if (!item.methods?.length)
    return item.blocked ? fixed`Удалить нельзя: ${item.blocked}` : fixed('Нет способа удаления');
  return fixed('Удалить игру');
}

export interface StorageRowProps {
  item: StorageItem;
  onHover: (item: StorageItem | null) => void;
  onRemove: (item: StorageItem) => void;
}

// A row's picture: the cover, else the icon; nothing once it fails to load.
export function StorageThumb({ item }: { item: Pick<StorageItem, 'coverPath' | 'iconPath'> }) {
  const [imageFailed, setImageFailed] = useState(false);
  const image = coverUrl(item.coverPath) ?? coverUrl(item.iconPath);
  return (
    <div class="storage-thumb">
      {image && !imageFailed ? <img src={image} alt="" onError={() => setImageFailed(true)} /> : null}
    </div>
  );
}

export function StorageRow({ item, onHover, onRemove }: StorageRowProps) {
  const saves = item.saveCount ?? 0;
  return (
    <div
      class="storage-row"
      data-installation={item.installationId}
      onMouseEnter={() => onHover(item)}
      onMouseLeave={() => onHover(null)}
    >
      <StorageThumb item={item} />
      <div class="storage-name">
        <div>
          <b>{item.gameName}</b>{' '}
          <SourceBadge source={item.source} clientPresent={item.clientPresent} build={item.build} />
          {item.running ? <span class="chip">{fixed('▶ запущена')}</span> : null}
        </div>
        <div class="text-muted truncate-start" title={item.rootPath}>
          <bdi>{item.rootPath}</bdi>
        </div>
      </div>
      <div class="storage-facts">
        <div class="storage-col storage-col-played">
          <div class="text-muted">{fixed('Запуск')}</div>
          <div title={formatDateTime(item.lastPlayedAt)}>
            {item.lastPlayedAt ? formatRelative(item.lastPlayedAt) : fixed('никогда')}
          </div>
        </div>
        <div class="storage-col">
          <div class="text-muted">{fixed('Наиграно')}</div>
          <div>{(item.totalPlaySeconds ?? 0) > 0 ? formatDuration(item.totalPlaySeconds) : '—'}</div>
        </div>
        <div class="storage-col">
          <div class="text-muted">{fixed('Сейвы')}</div>
          {saves > 0 ? (
            <div
              style={item.savesInsideInstall ? 'color:#f59e0b' : undefined}
              title={
                item.savesInsideInstall
                  ? fixed('Часть сейвов лежит внутри папки игры — удалится вместе с ней')
                  : undefined
              }
            >
              {item.savesInsideInstall ? '⚠ ' : ''}
              {saves} · {formatSize(item.saveBytes)}
              {(item.snapshotCount ?? 0) > 0 ? ` · ⛁ ${item.snapshotCount}` : ''}
            </div>
          ) : (
            <div>{fixed('не найдены')}</div>
          )}
        </div>
      </div>
      <div class="storage-size" data-testid="row-size">
        {item.sharedFolder ? (
          <>
            <div title={item.rootPath}>—</div>
            <div class="text-muted">{fixed('общая папка')}</div>
          </>
        ) : (
          <>
            <div>{item.sizeKnown ? formatSize(item.sizeBytes) : '…'}</div>
            <div class="text-muted">
              {item.sizeKnown ? fixed`освободит на ${item.drive ?? ''}` : fixed('размер считается')}
            </div>
          </>
        )}
      </div>
      <button
        class="btn"
        data-action="remove"
        disabled={!isRemovable(item)}
        title={removeTooltip(item)}
        onClick={() => onRemove(item)}
      >
        {fixed('🗑 Удалить')}
      </button>
    </div>
  );
}

function GroupView({
  group,
  depth,
  rows,
}: {
  group: ItemGroup;
  depth: number;
  rows: (items: StorageItem[]) => preact.JSX.Element;
}) {
  const [folded, setFolded] = useState(false);
  const count = group.items.length;
  const total = group.items.reduce((sum, i) => sum + (i.sizeBytes ?? 0), 0);
  return (
    <div class={`storage-group depth-${depth}`} data-group={group.key}>
      <button class={`btn btn-ghost storage-group-head depth-${depth}`} onClick={() => setFolded(!folded)}>
        {folded ? '▸' : '▾'} <b>{group.title}</b>
        {group.drive?.system ? <span class="chip">{fixed('⊞ Система')}</span> : null}
        <span class="text-muted">
          {fixed`${countText(count, 'game')} · ${formatSize(total)}`}
          {group.drive ? fixed` · свободно ${formatSize(group.drive.freeBytes)}` : ''}
        </span>
      </button>
      {folded
        ? null
        : group.subgroups
          ? group.subgroups.map((sub) => <GroupView key={sub.key} group={sub} depth={depth + 1} rows={rows} />)
          : rows(group.items)}
    </div>
  );
}

export function StoragePage() {
  const stores = useStores();
  const { overview, error, load } = useStorageOverview(stores);
  const [prefs, setPrefs] = useState(() => readStoragePrefs());
  const [search, setSearch] = useState('');
  const [driveFilter, setDriveFilter] = useState('');
  const [hovered, setHovered] = useState<StorageItem | null>(null);
  const [removing, setRemoving] = useState<StorageItem | null>(null);

  const drives = overview?.drives ?? [];
  const items = overview?.items ?? [];
  const shown = useMemo(() => {
    const text = search.trim().toLowerCase();
    const now = Date.now() / 1000;
    return items.filter(
      (i) =>
        (!text || i.gameName.toLowerCase().includes(text)) &&
        (!driveFilter || i.drive === driveFilter) &&
        passesFilters(i, prefs, now),
    );
  }, [items, search, driveFilter, prefs]);
  const groups = useMemo(() => groupItems(shown, prefs, drives), [shown, prefs, drives]);
  const unsized = items.filter((i) => !i.sizeKnown && !i.sharedFolder).length;
  const shownSize = shown.reduce((sum, i) => sum + (i.sizeBytes ?? 0), 0);

  const refreshSizes = () => {
    stores.app.RefreshInstallSizes().catch((err: unknown) => console.error('RefreshInstallSizes:', err));
    raiseToast(stores, 'info', fixed('Пересчитываю размеры папок игр в фоне…'));
  };
  const rows = (list: StorageItem[]) => (
    <>
      {list.map((i) => (
        <StorageRow key={i.installationId} item={i} onHover={setHovered} onRemove={setRemoving} />
      ))}
    </>
  );

  return (
    <div class="storage-page" data-testid="storage-page">
      {error ? <div class="error-text">{error}</div> : null}
      <div class="drive-cards">
        {overview === null
          ? fixed('Загружаю…')
          : drives.map((d) => (
              <DriveCard
                key={d.letter}
                drive={d}
                active={driveFilter === d.letter}
                preview={previewBytes(hovered, d.letter)}
                previewName={hovered?.gameName}
                onClick={() => setDriveFilter(driveFilter === d.letter ? '' : d.letter)}
              />
            ))}
      </div>
      <div class="storage-toolbar">
        <input
          class="input"
          placeholder={fixed('Поиск игры…')}
          value={search}
          onInput={(e) => setSearch((e.currentTarget as HTMLInputElement).value)}
        />
        {storageFilters.map((f) => (
          <select
            key={f.key}
            class="input"
            data-filter={f.key}
            value={prefs[f.key]}
            onChange={(e) => setPrefs(writeStoragePref(prefs, f.key, (e.currentTarget as HTMLSelectElement).value))}
          >
            {f.options.map(([value, label]) => (
              <option key={value} value={value}>
                {label}
              </option>
            ))}
          </select>
        ))}
        <span class="gap" />
        <span data-testid="storage-count">{fixed`${shown.length} из ${items.length} · ${formatSize(shownSize)}`}</span>
        {driveFilter ? (
          <button class="btn btn-ghost" data-action="clear-drive" onClick={() => setDriveFilter('')}>
            {fixed`только ${driveFilter} ✕`}
          </button>
        ) : null}
        <button
          class="btn"
          data-action="refresh-sizes"
          title={fixed('Заново измерить размер каждой папки игры (идёт в фоне, список обновляется по ходу)')}
          onClick={refreshSizes}
        >
          {fixed('📏 Пересчитать размеры')}
        </button>
        <button class="btn" data-action="reload" onClick={load}>
          ↻
        </button>
      </div>
      {unsized > 0 ? (
        <div class="text-muted">
          {fixed`Размер ещё не посчитан у ${countText(unsized, 'ofGame')} — он подтянется в фоне, суммы по дискам пока неполные.`}
        </div>
      ) : null}
      {overview !== null && items.length === 0 ? (
        <div class="empty-state">{fixed('Установленных игр не найдено. Запустите скан на Дашборде.')}</div>
      ) : overview !== null && shown.length === 0 ? (
        <div class="empty-state">{fixed('Под фильтры ничего не подходит.')}</div>
      ) : prefs.group === 'none' ? (
        <div class="card storage-rows">{rows(groups[0]?.items ?? [])}</div>
      ) : (
        groups.map((g) => <GroupView key={g.key} group={g} depth={0} rows={rows} />)
      )}
      {removing ? (
        <RemoveGameDialog
          item={removing}
          archiveRoot={overview?.archiveRoot ?? ''}
          drive={drives.find((d) => d.letter === removing.drive)}
          onClose={() => setRemoving(null)}
          onDone={() => {
            setRemoving(null);
            load();
          }}
        />
      ) : null}
    </div>
  );
}
