// The console face's storage overlay: the drive cards, the filter chips and
// the list of games in three focus zones walked by the controller or the arrow
// keys. A on a game opens the console removal dialog; on a chip it advances
// that filter; on a drive it toggles the drive filter.

import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { raiseToast } from '../app/actions';
import {
  createThrottle,
  relabel,
  useButton,
  useControllerKind,
  useNav,
  useScroll,
  type NavDir,
} from '../controller/bus';
import { openChoiceDialogs } from '../dialogs/openCount';
import { fixed } from '../i18n/language';
import { formatDuration, formatRelative, formatSize } from '../lib/format';
import { SourceBadge } from '../library/SourceBadge';
import { soundEngine } from '../sound';
import type { BeepName } from '../sound/engine';
import { useStores } from '../stores/page';
import { ConsoleRemoveDialog } from './ConsoleRemoveDialog';
import {
  groupItems,
  isRemovable,
  passesFilters,
  previewBytes,
  readStoragePrefs,
  storageFilters,
  writeStoragePref,
  type StorageItem,
} from './model';
import { useStorageOverview } from './overview';
import { DriveCard, StorageThumb } from './StoragePage';
import { count } from '../lib/plural';

export interface ConsoleStorageOverlayProps {
  onClose: () => void;
  play?: (name: BeepName) => void;
  now?: () => number;
}

type Zone = 'drives' | 'filters' | 'list';
type Line =
  | { kind: 'header'; title: string; sub: string; depth: number }
  | { kind: 'item'; item: StorageItem; depth: number; run: number };

export function ConsoleStorageOverlay({ onClose, play = (n) => soundEngine.play(n), now }: ConsoleStorageOverlayProps) {
  const stores = useStores();
  const kind = useControllerKind(stores.controller);
  const { overview, error, load } = useStorageOverview(stores);
  const [prefs, setPrefs] = useState(() => readStoragePrefs());
  const [driveFilter, setDriveFilter] = useState('');
  const [zone, setZone] = useState<Zone>('list');
  const [drive, setDrive] = useState(0);
  const [chip, setChip] = useState(0);
  const [index, setIndex] = useState(0);
  const [removing, setRemoving] = useState<StorageItem | null>(null);
  const throttle = useMemo(() => createThrottle(100, now), [now]);
  const list = useRef<HTMLDivElement>(null);
  // The keyboard focus comes into the overlay with it, so that no key acts
  // on the control behind it that opened it.
  const root = useRef<HTMLDivElement>(null);
  useEffect(() => root.current?.focus({ preventScroll: true }), []);

  const drives = overview?.drives ?? [];
  const items = overview?.items ?? [];
  const shown = items.filter(
    (i) => (!driveFilter || i.drive === driveFilter) && passesFilters(i, prefs, Date.now() / 1000),
  );
  const lines: Line[] = [];
  let run = 0;
  const header = (title: string, group: StorageItem[], depth: number) => {
    run++;
    lines.push({
      kind: 'header',
      title,
      sub: fixed`${count(group.length, 'game')} · ${formatSize(group.reduce((s, i) => s + (i.sizeBytes ?? 0), 0))}`,
      depth,
    });
  };
  for (const g of groupItems(shown, prefs, drives)) {
    if (prefs.group !== 'none') header(g.title + (g.drive?.system ? ' ' + fixed('⊞ Система') : ''), g.items, 0);
    for (const sub of g.subgroups ?? [g]) {
      if (sub !== g) header(sub.title, sub.items, 1);
      for (const item of sub.items) lines.push({ kind: 'item', item, depth: sub !== g ? 1 : 0, run });
    }
  }
  const rows = lines.filter((l): l is Extract<Line, { kind: 'item' }> => l.kind === 'item');
  const current = Math.min(index, Math.max(0, rows.length - 1));
  const focusedItem = zone === 'list' ? (rows[current]?.item ?? null) : null;
  const unsized = items.filter((i) => !i.sizeKnown && !i.sharedFolder).length;

  useEffect(() => {
    list.current?.querySelector('[data-vt-focused="true"]')?.scrollIntoView?.({ block: 'nearest', behavior: 'smooth' });
  }, [current, zone]);

  const go = (z: Zone, set?: () => void) => {
    setZone(z);
    set?.();
    play('move');
  };
  const step = (value: number, delta: number, count: number, set: (n: number) => void) => {
    const next = Math.max(0, Math.min(count - 1, value + delta));
    if (next !== value) {
      set(next);
      play('move');
    }
  };
  const move = (dir: NavDir) => {
    if (!throttle()) return;
    if (zone === 'list') {
      if (dir === 'up') {
        if (current === 0 || rows.length === 0) go('filters');
        else step(current, -1, rows.length, setIndex);
      } else if (dir === 'down') step(current, 1, rows.length, setIndex);
    } else if (zone === 'filters') {
      if (dir === 'left' || dir === 'right') step(chip, dir === 'left' ? -1 : 1, 6, setChip);
      else if (dir === 'up' && drives.length) go('drives');
      else if (dir === 'down' && rows.length) go('list');
    } else {
      if (dir === 'left' || dir === 'right') step(drive, dir === 'left' ? -1 : 1, drives.length, setDrive);
      else if (dir === 'down') go('filters');
    }
  };
  const jump = (delta: number) => {
    const runs = [...new Set(rows.map((r) => r.run))];
    const at = runs.indexOf(rows[current]?.run ?? runs[0]);
    const target = runs[Math.max(0, Math.min(runs.length - 1, at + delta))];
    const first = rows.findIndex((r) => r.run === target);
    if (first < 0) return;
    setZone('list');
    if (first !== current || zone !== 'list') play('move');
    setIndex(first);
  };
  // Tab walks every place of the three zones in screen order (drives, chips,
  // rows), round from the last to the first, and never leaves the overlay.
  const tab = (back: boolean) => {
    const places: [Zone, number][] = [
      ...drives.map((_, i): [Zone, number] => ['drives', i]),
      ...[0, 1, 2, 3, 4, 5].map((i): [Zone, number] => ['filters', i]),
      ...rows.map((_, i): [Zone, number] => ['list', i]),
    ];
    const here = places.findIndex(
      ([z, i]) => z === zone && i === (zone === 'drives' ? drive : zone === 'filters' ? chip : current),
    );
    const [z, i] = places[(here + (back ? -1 : 1) + places.length) % places.length];
    if (z === 'drives') setDrive(i);
    else if (z === 'filters') setChip(i);
    else setIndex(i);
    go(z);
  };
  const refreshSizes = () => {
    play('select');
    stores.app.RefreshInstallSizes().catch((err: unknown) => console.error('RefreshInstallSizes:', err));
    raiseToast(stores, 'info', fixed('Пересчитываю размеры папок игр в фоне…'));
  };
  const activate = () => {
    if (zone === 'list') {
      const item = rows[current]?.item;
      if (!item) return;
      if (isRemovable(item)) {
        play('select');
        setRemoving(item);
        return;
      }
      play('back');
      raiseToast(
        stores,
        'info',
        item.running
          ? fixed('Игра запущена — сначала закройте её.')
          : fixed`Удалить нельзя: ${item.blocked || fixed('нет способа удаления')}.`,
      );
    } else if (zone === 'filters') {
      if (chip === 5) return refreshSizes();
      const f = storageFilters[chip];
      const at = f.options.findIndex(([v]) => v === prefs[f.key]);
      setPrefs(writeStoragePref(prefs, f.key, f.options[(at + 1) % f.options.length][0]));
      setIndex(0);
      play('select');
    } else {
      const letter = drives[drive]?.letter ?? '';
      setDriveFilter(driveFilter === letter ? '' : letter);
      setIndex(0);
      play('select');
    }
  };
  const blocked = () => removing !== null || openChoiceDialogs() > 0;

  useNav(stores.controller, (dir) => !blocked() && move(dir));
  useButton(stores.controller, (button) => {
    if (blocked()) return;
    const acts: Record<string, () => void> = {
      a: activate,
      x: refreshSizes,
      lb: () => jump(-1),
      rb: () => jump(1),
      b: () => (play('back'), onClose()),
      back: () => (play('back'), onClose()),
    };
    acts[button]?.();
  });
  useScroll(stores.controller, ({ dy }) => !blocked() && list.current?.scrollBy?.({ top: dy * 18 }));
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (blocked()) return;
      const keys: Record<string, () => void> = {
        ArrowUp: () => move('up'),
        ArrowDown: () => move('down'),
        ArrowLeft: () => move('left'),
        ArrowRight: () => move('right'),
        Enter: activate,
        PageUp: () => jump(-1),
        PageDown: () => jump(1),
        Escape: () => (play('back'), onClose()),
        Tab: () => tab(e.shiftKey),
      };
      const run = keys[e.key];
      if (!run) return;
      e.preventDefault();
      run();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  });

  const focusRing = 'box-shadow:0 0 0 2px var(--accent,#6366f1),0 0 12px var(--accent,#6366f1);';
  const shownSize = shown.reduce((s, i) => s + (i.sizeBytes ?? 0), 0);
  let itemAt = -1;
  return (
    <div
      ref={root}
      tabIndex={-1}
      data-testid="console-storage"
      style="position:fixed;inset:0;z-index:1500;background:rgba(0,0,0,0.85);backdrop-filter:blur(8px);display:flex;justify-content:center;padding:2rem;outline:none"
    >
      <div style="width:100%;max-width:80rem;display:flex;flex-direction:column;gap:0.75rem">
        <h2>{fixed('Хранилище')}</h2>
        <div class="text-muted">
          {relabel(fixed('↑↓←→ выбор · A — выбрать · LB/RB — группы · X — пересчитать размеры · B — закрыть'), kind)}
        </div>
        {error ? <div class="error-text">{error}</div> : null}
        <div style="display:grid;grid-template-columns:repeat(auto-fill,minmax(240px,1fr));gap:1rem">
          {overview === null
            ? fixed('Загружаю…')
            : drives.map((d, i) => (
                <div
                  key={d.letter}
                  data-zone-drive={i}
                  data-vt-focused={zone === 'drives' && i === drive ? 'true' : undefined}
                  style={zone === 'drives' && i === drive ? `transform:scale(1.02);${focusRing}` : undefined}
                  onMouseEnter={() => (setZone('drives'), setDrive(i))}
                >
                  <DriveCard
                    drive={d}
                    active={driveFilter === d.letter}
                    preview={previewBytes(focusedItem, d.letter)}
                    previewName={focusedItem?.gameName}
                    onClick={() => {
                      setDriveFilter(driveFilter === d.letter ? '' : d.letter);
                      setIndex(0);
                    }}
                  />
                </div>
              ))}
        </div>
        <div style="display:flex;flex-wrap:wrap;gap:0.5rem;align-items:center">
          {[
            ...storageFilters.map((f) => f.options.find(([v]) => v === prefs[f.key])?.[1] ?? prefs[f.key]),
            fixed('📏 Пересчитать размеры'),
          ].map((label, i) => (
            <span
              key={i}
              class="chip"
              data-chip={i}
              data-vt-focused={zone === 'filters' && i === chip ? 'true' : undefined}
              style={zone === 'filters' && i === chip ? focusRing : undefined}
              onMouseEnter={() => (setZone('filters'), setChip(i))}
            >
              {label}
              {i < 5 ? <span class="text-muted"> ⟳</span> : null}
            </span>
          ))}
          <span data-testid="console-storage-count">
            {fixed`${shown.length} из ${items.length} · ${formatSize(shownSize)}`}
            {driveFilter ? fixed` · только ${driveFilter}` : ''}
          </span>
        </div>
        {unsized > 0 ? (
          <div class="text-muted">{fixed`Размер ещё не посчитан у ${count(unsized, 'ofGame')} — подтянется в фоне.`}</div>
        ) : null}
        <div ref={list} style="overflow-y:auto;display:flex;flex-direction:column;gap:0.3rem">
          {overview !== null && items.length === 0 ? (
            <div class="empty-state">{fixed('Установленных игр не найдено.')}</div>
          ) : overview !== null && shown.length === 0 ? (
            <div class="empty-state">{fixed('Под фильтры ничего не подходит.')}</div>
          ) : (
            lines.map((l, n) => {
              if (l.kind === 'header') {
                return (
                  <div key={`h${n}`} style={`margin-left:${l.depth}rem`}>
                    <b>{l.title}</b> <span class="text-muted">{l.sub}</span>
                  </div>
                );
              }
              const i = ++itemAt;
              const it = l.item;
              const focused = zone === 'list' && i === current;
              return (
                <div
                  key={it.installationId}
                  class="card"
                  data-row={it.installationId}
                  data-vt-focused={focused ? 'true' : undefined}
                  style={`display:flex;gap:0.75rem;margin-left:${l.depth}rem;${isRemovable(it) ? '' : 'opacity:0.6;'}${focused ? focusRing : ''}`}
                  onMouseEnter={() => (setZone('list'), setIndex(i))}
                >
                  <StorageThumb item={it} />
                  <div style="flex:1">
                    <b>{it.gameName}</b>{' '}
                    <SourceBadge source={it.source} clientPresent={it.clientPresent} build={it.build} />
                    {it.running ? fixed(' ▶ запущена') : ''}
                    <div class="text-muted">
                      {fixed('Запуск: ')}
                      {it.lastPlayedAt ? formatRelative(it.lastPlayedAt) : fixed('никогда')}
                      {fixed(' · Наиграно: ')}
                      {(it.totalPlaySeconds ?? 0) > 0 ? formatDuration(it.totalPlaySeconds) : '—'}
                      {fixed(' · Сейвы: ')}
                      {(it.saveCount ?? 0) > 0
                        ? `${it.savesInsideInstall ? '⚠ ' : ''}${it.saveCount} · ${formatSize(it.saveBytes)}`
                        : fixed('не найдены')}
                    </div>
                    {!isRemovable(it) && !it.running ? (
                      <div class="text-muted">{fixed`нельзя удалить: ${it.blocked || fixed('нет способа')}`}</div>
                    ) : null}
                  </div>
                  <div>{it.sharedFolder ? '—' : it.sizeKnown ? formatSize(it.sizeBytes) : fixed('считается')}</div>
                </div>
              );
            })
          )}
        </div>
      </div>
      {removing ? (
        <ConsoleRemoveDialog
          item={removing}
          archiveRoot={overview?.archiveRoot ?? ''}
          drive={drives.find((d) => d.letter === removing.drive)}
          onClose={() => setRemoving(null)}
          onDone={() => {
            setRemoving(null);
            load();
          }}
          play={play}
          now={now}
        />
      ) : null}
    </div>
  );
}
