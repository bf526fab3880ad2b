// The console face's removal dialog: the same choices as the desktop dialog as
// one list of focusable actions (the methods, the backup toggle, cancel,
// confirm; while the job runs only stop), walked by the controller or the
// arrow keys. It runs the same removal job.

import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { createThrottle, useButton, useNav, type NavDir } from '../controller/bus';
import { useDialogFocus } from '../dialogs/dialogFocus';
import { fixed } from '../i18n/language';
import { soundEngine } from '../sound';
import type { BeepName } from '../sound/engine';
import { useStores } from '../stores/page';
import { canStop, confirmLabel, methodText, removalNotes } from './model';
import {
  backupSubLine,
  JobProgress,
  SavesList,
  SpaceForecast,
  savesWarning,
  useRemovalJob,
  type RemoveDialogProps,
} from './RemoveGameDialog';

export type ConsoleAction = { kind: 'method'; method: string } | { kind: 'backup' | 'cancel' | 'confirm' | 'stop' };

// The dialog's actions in focus order.
export function consoleActions(
  methods: string[],
  hasSaves: boolean,
  busy: boolean,
  stoppable: boolean,
): ConsoleAction[] {
  if (busy) return stoppable ? [{ kind: 'stop' }] : [];
  return [
    ...methods.map((method): ConsoleAction => ({ kind: 'method', method })),
    ...(hasSaves ? [{ kind: 'backup' } as const] : []),
    { kind: 'cancel' },
    { kind: 'confirm' },
  ];
}

export interface ConsoleRemoveDialogProps extends RemoveDialogProps {
  play?: (name: BeepName) => void;
  now?: () => number;
}

export function ConsoleRemoveDialog(props: ConsoleRemoveDialogProps) {
  const { item, archiveRoot, drive, onClose, play = (n) => soundEngine.play(n), now } = props;
  const stores = useStores();
  const job = useRemovalJob(props);
  const { method, busy, progress, backup } = job;
  const methods = item.methods ?? [];
  const hasSaves = (item.saveCount ?? 0) > 0;
  const actions = consoleActions(methods, hasSaves, busy, canStop(progress));
  const [index, setIndex] = useState(() => Math.max(0, methods.indexOf(method ?? '')));
  const current = Math.min(index, Math.max(0, actions.length - 1));
  const throttle = useMemo(() => createThrottle(100, now), [now]);
  const warning = savesWarning(item, backup);
  const panel = useRef<HTMLDivElement>(null);
  useDialogFocus(panel);

  const move = (delta: number) => {
    if (!throttle()) return;
    const next = Math.max(0, Math.min(actions.length - 1, current + delta));
    if (next !== current) {
      setIndex(next);
      play('move');
    }
  };
  const close = () => {
    if (busy) return;
    play('back');
    onClose();
  };
  const activate = (i: number) => {
    const a = actions[i];
    if (!a) return;
    if (a.kind === 'method') {
      job.setMethod(a.method);
      play('select');
    } else if (a.kind === 'backup') {
      job.setBackup(!backup);
      play('select');
    } else if (a.kind === 'cancel') close();
    else if (a.kind === 'confirm') {
      if (!method) return;
      play('select');
      job.start();
    } else {
      play('back');
      job.stop();
    }
  };

  useNav(stores.controller, (dir: NavDir) => move(dir === 'up' || dir === 'left' ? -1 : 1));
  useButton(stores.controller, (button) => {
    if (button === 'a') activate(current);
    else if (button === 'b' || button === 'back') close();
  });
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const keys: Record<string, () => void> = {
        ArrowUp: () => move(-1),
        ArrowLeft: () => move(-1),
        ArrowDown: () => move(1),
        ArrowRight: () => move(1),
        Enter: () => activate(current),
        Escape: close,
      };
      const run = keys[e.key];
      if (!run) return;
      e.preventDefault();
      e.stopPropagation();
      run();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  });

  const ring = (i: number, dangerous = false) =>
    i === current
      ? `box-shadow:0 0 0 2px ${dangerous ? '#ef4444' : 'var(--accent,#6366f1)'},0 0 12px ${dangerous ? '#ef4444' : 'var(--accent,#6366f1)'};`
      : '';
  const label = (a: ConsoleAction) => {
    if (a.kind === 'method') {
      const text = methodText(a.method, item, archiveRoot);
      return (
        <>
          <span>{a.method === method ? '●' : '○'}</span>{' '}
          <span>
            <b>{text.title}</b>
            <div class="text-muted">{text.hint}</div>
          </span>
        </>
      );
    }
    if (a.kind === 'backup') {
      return (
        <>
          <span>{backup ? '☑ ✓' : '☐'}</span> {fixed('Сделать бэкап всех сейвов перед удалением')}
          <div class="text-muted">{backupSubLine(item, true)}</div>
        </>
      );
    }
    if (a.kind === 'cancel') return fixed('Отмена (B)');
    if (a.kind === 'stop') return fixed('Остановить');
    return confirmLabel(method, true);
  };

  return (
    <div
      data-testid="console-remove"
      style="position:fixed;inset:0;z-index:1600;background:rgba(0,0,0,0.8);backdrop-filter:blur(8px);display:flex;justify-content:center;align-items:center"
      onClick={(e) => e.target === e.currentTarget && close()}
    >
      <div
        ref={panel}
        class="card"
        role="dialog"
        style="width:100%;max-width:48rem;display:flex;flex-direction:column;gap:0.5rem"
      >
        <h2>{fixed`Удалить «${item.gameName}»?`}</h2>
        <SpaceForecast item={item} method={method} drive={drive} short />
        {removalNotes(item, method, archiveRoot, true).map((n) => (
          <div key={n} class="remove-note">
            {n}
          </div>
        ))}
        <h4>{fixed('Сейвы')}</h4>
        {hasSaves ? (
          <div data-testid="console-saves" style="max-height:12rem;overflow-y:auto">
            <SavesList item={item} />
          </div>
        ) : (
          <div class="text-muted">{fixed('Сейвы этой игры не найдены — бэкапить нечего.')}</div>
        )}
        {warning ? <div style={{ color: warning.danger ? '#ef4444' : '#f59e0b' }}>{warning.text}</div> : null}
        {busy ? <JobProgress progress={progress} method={method} /> : null}
        {actions.map((a, i) => {
          const dangerous = a.kind === 'confirm' && method === 'delete';
          return (
            <button
              key={a.kind === 'method' ? a.method : a.kind}
              class={`btn${a.kind === 'confirm' ? ' btn-primary' : ''}${dangerous ? ' btn-danger' : ''}`}
              data-console-action={a.kind === 'method' ? `method:${a.method}` : a.kind}
              data-vt-focused={i === current ? 'true' : undefined}
              style={`text-align:left;${ring(i, dangerous)}`}
              onMouseEnter={() => setIndex(i)}
              onClick={() => activate(i)}
            >
              {label(a)}
            </button>
          );
        })}
      </div>
    </div>
  );
}
