// The console face's Switch saves: one overlay walked as a sequence of lists.
// Back up console saves, copy a console save into a PC save folder or write a
// PC save onto the console, and restore an archived save to the console or
// into a PC folder. Every step that writes asks first.

import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { raiseToast } from '../app/actions';
import { createThrottle, relabel, useButton, useControllerKind, useNav, useScroll } from '../controller/bus';
import { PlaceTrail } from '../controller/place';
import { fixed } from '../i18n/language';
import { errorText } from '../lib/errors';
import { formatDateTime, formatSize } from '../lib/format';
import type { GameView, SwitchStatus } from '../records';
import type { BeepName } from '../sound/engine';
import { useStores } from '../stores/page';
import {
  allFolders,
  backupCounts,
  backupOutcome,
  pairKey,
  sameGameFolders,
  type SwitchBackup,
  type SwitchEntry,
  type SwitchLibrary,
} from '../switch/model';
import { layerLevels, useLayer } from './layers';

export type Tab = 'saves' | 'backups';
type Direction = 'toPC' | 'toSwitch';

export type View =
  | { kind: 'list' }
  | { kind: 'actions'; title: string; profile: string }
  | { kind: 'pickLoc'; title: string; profile: string; dir: Direction; all: boolean }
  | { kind: 'restoreDest'; backup: SwitchBackup }
  | { kind: 'restoreProfile'; backup: SwitchBackup }
  | { kind: 'restoreLoc'; backup: SwitchBackup; all: boolean }
  | { kind: 'confirm'; text: string; danger: boolean; back: View; action: () => Promise<void> };

interface Item {
  key: string;
  label: string;
  sub?: string;
  danger?: boolean;
  checked?: boolean;
  choose: () => void;
}

export interface ConsoleSwitchOverlayProps {
  status: SwitchStatus | null;
  games: GameView[];
  onClose: () => void;
  play: (name: BeepName) => void;
  now?: () => number;
}

const manualLabel = () => fixed('Выбрать папку вручную…');

// Where a back step leads from each view (null: the overlay closes).
export function backView(v: View): View | null {
  switch (v.kind) {
    case 'list':
      return null;
    case 'confirm':
      return v.back;
    case 'actions':
    case 'restoreDest':
      return { kind: 'list' };
    case 'pickLoc':
      return { kind: 'actions', title: v.title, profile: v.profile };
    case 'restoreProfile':
    case 'restoreLoc':
      return { kind: 'restoreDest', backup: v.backup };
  }
}

export function ConsoleSwitchOverlay({ status, games, onClose, play, now }: ConsoleSwitchOverlayProps) {
  const stores = useStores();
  const { app } = stores;
  const kind = useControllerKind(stores.controller);
  const connected = status?.connected === true;
  const [tab, setTab] = useState<Tab>('saves');
  const [library, setLibrary] = useState<SwitchLibrary | null>(null);
  const [backups, setBackups] = useState<SwitchBackup[]>([]);
  const [selection, setSelection] = useState<Set<string>>(() => new Set());
  const [view, setViewState] = useState<View>({ kind: 'list' });
  const [focus, setFocus] = useState(0);
  const [busy, setBusyState] = useState<'' | 'scan' | 'backup' | 'work'>('');
  const [entries, setEntries] = useState<SwitchEntry[] | null>(null);
  const [error, setError] = useState('');
  const throttle = useMemo(() => createThrottle(100, now), [now]);
  const listRef = useRef<HTMLDivElement>(null);
  const [s] = useState(() => ({ busy: '' as string, alive: true }));
  const setBusy = (b: '' | 'scan' | 'backup' | 'work') => {
    s.busy = b;
    if (s.alive) setBusyState(b);
  };
  useEffect(
    () => () => {
      s.alive = false;
    },
    [],
  );

  const readBackups = () =>
    app.ListSwitchBackups().then(
      (list) => s.alive && setBackups(Array.isArray(list) ? list : []),
      () => {},
    );
  useEffect(() => void readBackups(), []);
  useEffect(() => {
    if (!connected || library !== null || s.busy !== '') return;
    setBusy('scan');
    app.ScanSwitch().then(
      (lib) => {
        if (s.alive) {
          setLibrary(lib ?? { titles: [] });
          setError('');
        }
        setBusy('');
      },
      (err: unknown) => {
        if (s.alive) setError(errorText(err));
        setBusy('');
      },
    );
  }, [connected]);

  // A step down starts at the top of the new list; a step back to a list
  // passed through is at the row that led on, scrolled as it was.
  const [trail] = useState(() => new PlaceTrail());
  const scrollBack = useRef<number | null>(null);
  const setView = (v: View) => {
    if (v.kind !== view.kind) {
      const kept = trail.back(v.kind);
      if (!kept) trail.enter(view.kind, { index: current, scrollTop: listRef.current?.scrollTop ?? 0 });
      setFocus(kept?.index ?? 0);
      scrollBack.current = kept?.scrollTop ?? null;
    }
    setViewState(v);
  };
  useLayoutEffect(() => {
    const box = listRef.current;
    if (box && scrollBack.current !== null) box.scrollTop = scrollBack.current;
    scrollBack.current = null;
  }, [view.kind]);
  const toast = (level: 'success' | 'error', text: string) => raiseToast(stores, level, text);

  const saveRows = (library?.titles ?? []).flatMap((t) =>
    (t.entries ?? []).filter((e) => (e.fileCount ?? 0) > 0).map((e) => ({ title: t.name, entry: e })),
  );
  const counts = backupCounts(backups);

  const backupPairs = async (pairs: { title: string; profile: string }[]) => {
    setBusy('backup');
    try {
      const [level, text] = backupOutcome(await app.BackupSwitchSelection(pairs));
      toast(level, text);
      void readBackups();
    } catch (err) {
      toast('error', errorText(err));
    }
    setBusy('');
  };
  const runWork = async (action: () => Promise<void>) => {
    setView({ kind: 'list' });
    setBusy('work');
    try {
      await action();
    } catch (err) {
      toast('error', errorText(err));
    }
    setBusy('');
  };
  const confirm = (text: string, back: View, action: () => Promise<void>) =>
    setView({ kind: 'confirm', text, danger: true, back, action });

  const folderItems = (
    title: string,
    all: boolean,
    manualSub: string,
    pick: (id: string) => void,
    showAll: () => void,
  ) => {
    const folders = all ? allFolders(games) : sameGameFolders(games, title);
    const items: Item[] = folders.map((f) => ({ key: f.id, label: f.label, choose: () => pick(f.id) }));
    if (!all) items.push({ key: '*manual', label: manualLabel(), sub: manualSub, choose: showAll });
    return items;
  };

  let title = '';
  let items: Item[] = [];
  const v = view;
  if (v.kind === 'list' && tab === 'saves') {
    title = fixed('Switch · сейвы консоли');
    items = saveRows.map(({ title: t, entry: e }) => {
      const key = pairKey(t, e.name);
      const n = counts.get(key) ?? 0;
      return {
        key,
        label: t,
        sub: `${e.name} · ${e.fileCount ?? 0}` + fixed(' ф · ') + formatSize(e.sizeBytes) + (n ? ` · ⛁${n}` : ''),
        checked: selection.has(key),
        choose: () => {
          const next = new Set(selection);
          if (next.has(key)) next.delete(key);
          else next.add(key);
          setSelection(next);
        },
      };
    });
  } else if (v.kind === 'list') {
    title = fixed('Switch · бэкапы');
    items = backups.map((b) => ({
      key: b.archivePath,
      label: b.title,
      sub:
        `${b.profile} · ${formatDateTime(b.createdAt)} · ${b.fileCount ?? 0}` +
        fixed(' ф · ') +
        formatSize(b.sizeOnDisk),
      choose: () => setView({ kind: 'restoreDest', backup: b }),
    }));
  } else if (v.kind === 'actions') {
    title = `${v.title} · ${v.profile}`;
    items = [
      {
        key: 'backup',
        label: fixed('Забэкапить сейчас'),
        sub: fixed('Прочитать сейв с консоли в архив'),
        choose: () => {
          setView({ kind: 'list' });
          void backupPairs([{ title: v.title, profile: v.profile }]);
        },
      },
      {
        key: 'toPC',
        label: fixed('Switch → ПК'),
        sub: fixed('Скопировать сейв консоли в папку игры на ПК'),
        choose: () => setView({ kind: 'pickLoc', title: v.title, profile: v.profile, dir: 'toPC', all: false }),
      },
      {
        key: 'toSwitch',
        label: fixed('ПК → Switch'),
        sub: fixed('Записать сейв с ПК на консоль'),
        danger: true,
        choose: () => setView({ kind: 'pickLoc', title: v.title, profile: v.profile, dir: 'toSwitch', all: false }),
      },
    ];
  } else if (v.kind === 'pickLoc') {
    title = v.dir === 'toPC' ? fixed('Куда положить на ПК') : fixed('Что взять с ПК');
    items = folderItems(
      v.title,
      v.all,
      fixed('Показать все игры — приложение не проверит, что это та же игра'),
      (folder) =>
        v.dir === 'toPC'
          ? confirm(
              fixed`Скопировать сейв «${v.title} / ${v.profile}» с консоли в выбранную папку на ПК?` +
                '\n' +
                fixed('Текущее содержимое папки будет предварительно забэкаплено.'),
              v,
              async () => {
                const r = await app.TransferSwitchToPC(v.title, v.profile, folder);
                toast('success', fixed('Перенесено файлов: ') + (r?.files ?? 0));
              },
            )
          : confirm(
              fixed`Записать сейв с ПК на консоль в «${v.title} / ${v.profile}»?` +
                '\n' +
                fixed(
                  'Перед записью будет обязательно снят бэкап текущего сейва с консоли; если он не удастся — перенос отменится.',
                ),
              v,
              async () => {
                await app.TransferPCToSwitch(folder, v.title, v.profile);
                toast('success', fixed('Сейв записан на консоль'));
                void readBackups();
              },
            ),
      () => setView({ ...v, all: true }),
    );
  } else if (v.kind === 'restoreDest') {
    title = fixed`Восстановить · ${v.backup.title}`;
    items = [
      {
        key: 'console',
        label: fixed('Восстановить на консоль'),
        sub: fixed('Можно на другой профиль'),
        danger: true,
        choose: () => {
          setEntries(null);
          setView({ kind: 'restoreProfile', backup: v.backup });
          app.GetSwitchTitleEntries(v.backup.title).then(
            (list) => {
              if (!s.alive) return;
              setEntries(Array.isArray(list) ? list : []);
              setError('');
            },
            (err: unknown) => {
              if (!s.alive) return;
              setError(errorText(err));
              setEntries([]);
            },
          );
        },
      },
      {
        key: 'pc',
        label: fixed('Распаковать в папку на ПК'),
        sub: fixed('Консоль не затрагивается'),
        choose: () => setView({ kind: 'restoreLoc', backup: v.backup, all: false }),
      },
    ];
  } else if (v.kind === 'restoreProfile') {
    title = fixed('В какой профиль на консоли');
    const b = v.backup;
    items = (entries ?? []).map((e) => {
      const own = e.name === b.profile;
      return {
        key: e.name,
        label: e.name + (e.kind === 'profile' ? '' : fixed(' (сейв-данные)')),
        sub:
          fixed`сейчас ${e.fileCount ?? 0} ф · ${formatSize(e.sizeBytes)}` + (own ? fixed(' · откуда снят бэкап') : ''),
        danger: !own,
        choose: () =>
          confirm(
            fixed`Восстановить бэкап «${b.title} / ${b.profile}» на консоль в профиль «${e.name}»?` +
              (own ? '' : '\n' + fixed`Это ДРУГОЙ профиль — текущий сейв «${e.name}» будет перезаписан.`) +
              '\n' +
              fixed('Перед записью будет обязательно снят бэкап текущего сейва этого профиля.'),
            v,
            async () => {
              await app.RestoreSwitchBackupToConsole(b.archivePath, b.title, e.name);
              toast('success', fixed('Восстановлено на консоль · профиль ') + e.name);
              void readBackups();
            },
          ),
      };
    });
  } else if (v.kind === 'restoreLoc') {
    title = fixed('В какую папку на ПК');
    const b = v.backup;
    items = folderItems(
      b.title,
      v.all,
      fixed('Показать все игры'),
      (folder) =>
        confirm(
          fixed`Распаковать бэкап «${b.title} / ${b.profile}» в выбранную папку на ПК?` +
            '\n' +
            fixed('Текущее содержимое папки будет предварительно забэкаплено. Консоль не затрагивается.'),
          v,
          async () => {
            const r = await app.ExtractSwitchBackupToPC(b.archivePath, folder);
            toast('success', fixed('Распаковано файлов: ') + (r?.files ?? 0));
          },
        ),
      () => setView({ ...v, all: true }),
    );
  } else {
    title = fixed('Подтверждение');
    const c = v;
    items = [
      { key: 'yes', label: fixed('Да, выполнить'), danger: c.danger, choose: () => void runWork(c.action) },
      { key: 'no', label: fixed('Отмена'), choose: () => back() },
    ];
  }

  // The footer button ("Закрыть" / "Назад") is the last place of the walk,
  // after the items, so the pad and the arrows reach it too.
  const footerAt = items.length;
  const current = Math.min(focus, footerAt);
  useEffect(() => setFocus(0), [tab]);
  useEffect(() => {
    listRef.current?.querySelector('[data-focused="true"]')?.scrollIntoView?.({ block: 'nearest', behavior: 'smooth' });
  }, [current, view.kind, tab]);

  function back() {
    const to = backView(view);
    if (to === null) {
      onClose();
      return;
    }
    play('back');
    if (!(view.kind === 'confirm' && to.kind === 'restoreProfile')) setEntries(null);
    setView(to);
  }
  const choose = (i: number) => {
    if (i === footerAt) {
      setFocus(i);
      goBack();
      return;
    }
    const item = items[i];
    if (!item || s.busy !== '') return;
    // "Отмена" of a confirmation is a back step with its own sound.
    if (!(view.kind === 'confirm' && item.key === 'no')) play('select');
    setFocus(i);
    item.choose();
  };
  const move = (delta: number) => {
    if (s.busy !== '' || !throttle()) return;
    const next = Math.max(0, Math.min(footerAt, current + delta));
    if (next !== current) {
      setFocus(next);
      play('move');
    }
  };
  const switchTab = (sound: boolean) => {
    if (s.busy !== '' || view.kind !== 'list') return;
    setTab(tab === 'saves' ? 'backups' : 'saves');
    if (sound) play('move');
  };
  const actionsFor = () => {
    if (s.busy !== '' || view.kind !== 'list' || tab !== 'saves') return;
    const row = saveRows[current];
    if (!row) return;
    play('select');
    setView({ kind: 'actions', title: row.title, profile: row.entry.name });
  };
  const backupSelection = () => {
    if (s.busy !== '' || view.kind !== 'list' || tab !== 'saves' || selection.size === 0) return;
    const pairs = [...selection].map((k) => {
      const [title, profile] = JSON.parse(k) as [string, string];
      return { title, profile };
    });
    void backupPairs(pairs);
  };
  const goBack = () => {
    if (s.busy === '') back();
  };

  const active = useLayer(layerLevels.overlay, {
    ArrowUp: () => move(-1),
    ArrowDown: () => move(1),
    Enter: () => choose(current),
    Escape: goBack,
    Tab: () => switchTab(false),
  });
  useNav(stores.controller, (dir) => {
    if (!active()) return;
    if (dir === 'up') move(-1);
    else if (dir === 'down') move(1);
  });
  useButton(stores.controller, (button) => {
    if (!active()) return;
    const acts: Record<string, () => void> = {
      a: () => choose(current),
      b: goBack,
      back: goBack,
      x: actionsFor,
      y: backupSelection,
      lb: () => switchTab(true),
      rb: () => switchTab(true),
    };
    acts[button]?.();
  });
  useScroll(stores.controller, ({ dy }) => active() && listRef.current?.scrollBy?.({ top: dy * 18 }));

  let empty = '';
  if (items.length === 0) {
    if (v.kind === 'list' && tab === 'saves')
      empty =
        busy === 'scan'
          ? fixed('Читаю сейвы с консоли…')
          : connected
            ? fixed('На консоли не найдено сейвов.')
            : fixed('Switch не подключён. Подключи консоль и запусти MTP-режим в DBI.');
    else if (v.kind === 'list') empty = fixed('Бэкапов с консоли пока нет.');
    else if (v.kind === 'restoreProfile' && entries === null) empty = fixed('Читаю профили с консоли…');
    else empty = fixed('Подходящей игры на этом ПК не найдено.');
  }

  const hint =
    v.kind === 'list'
      ? relabel(fixed('↑↓ выбор · A отметить · X действия · Y бэкап выбранного · LB/RB вкладка · B закрыть'), kind)
      : fixed('↑↓ выбор · A подтвердить · B назад');
  return (
    <div
      class="console-layer console-switch"
      data-testid="console-switch"
      data-view={v.kind}
      data-tab={tab}
      style={{ zIndex: layerLevels.overlay }}
      onClick={(e) => e.target === e.currentTarget && onClose()}
    >
      <div class="console-switch-panel">
        <div class="console-switch-head">
          <h2 data-testid="switch-title">{title}</h2>
          <span class="text-muted">{hint}</span>
        </div>
        <div class="console-switch-status" data-testid="switch-status">
          <span class={`chip${connected ? ' console-green' : ''}`}>
            {connected ? fixed('подключён · ') + String(status?.serial ?? '') : fixed('не подключён')}
          </span>
          {v.kind === 'list' && tab === 'saves' ? <span>{fixed`выбрано: ${selection.size}`}</span> : null}
          {busy ? <span class="console-accent">{fixed('работаю…')}</span> : null}
          {error ? <span class="error-text">{error}</span> : null}
        </div>
        {v.kind === 'confirm' ? <div class="console-confirm-box vt-pre-line">{v.text}</div> : null}
        <div class="console-switch-items" ref={listRef}>
          {empty ? (
            <div class="card" data-testid="switch-empty">
              {empty}
            </div>
          ) : (
            items.map((it, i) => (
              <button
                key={it.key}
                class={`console-row${i === current ? ' focused' : ''}${it.danger ? ' danger' : ''}`}
                data-item={it.key}
                data-focused={i === current ? 'true' : undefined}
                onMouseEnter={() => setFocus(i)}
                onClick={() => choose(i)}
              >
                {it.checked !== undefined ? <span class="console-check">{it.checked ? '☑' : '☐'}</span> : null}
                <span class="grow">
                  <b>{it.label}</b>
                  {it.sub ? <div class="text-muted">{it.sub}</div> : null}
                </span>
              </button>
            ))
          )}
        </div>
        <button
          class={`btn${current === footerAt ? ' btn-primary focused' : ''}`}
          data-action="back"
          data-focused={current === footerAt ? 'true' : undefined}
          onMouseEnter={() => setFocus(footerAt)}
          onClick={goBack}
        >
          {relabel(v.kind === 'list' ? fixed('Закрыть (B / Esc)') : fixed('Назад (B / Esc)'), kind)}
        </button>
      </div>
    </div>
  );
}
