// The console face's backups overlay: the PC snapshots as large rows walked by
// the controller or the arrow keys; A, Enter or a click opens the file
// explorer at the selected archive.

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
import { errorText } from '../lib/errors';
import { formatDateTime, formatSize } from '../lib/format';
import type { GameView } from '../records';
import { soundEngine } from '../sound';
import type { BeepName } from '../sound/engine';
import { useStores } from '../stores/page';
import { snapshotRows } from './rows';
import { triggerLabel } from '../lib/labels';

export interface ConsoleBackupsOverlayProps {
  games: GameView[];
  onClose: () => void;
  // For tests: the sound player and the throttle's clock.
  play?: (name: BeepName) => void;
  now?: () => number;
}

const columns = '2fr 1.4fr 0.8fr 0.6fr 0.7fr 3fr';

export function ConsoleBackupsOverlay({
  games,
  onClose,
  play = (n) => soundEngine.play(n),
  now,
}: ConsoleBackupsOverlayProps) {
  const stores = useStores();
  const kind = useControllerKind(stores.controller);
  const rows = useMemo(() => snapshotRows(games), [games]);
  const [index, setIndex] = useState(0);
  const throttle = useMemo(() => createThrottle(100, now), [now]);
  const list = useRef<HTMLDivElement>(null);
  const current = Math.min(index, Math.max(0, rows.length - 1));

  useEffect(() => {
    const row = list.current?.querySelector<HTMLElement>(`[data-row="${current}"]`);
    if (!row) return;
    row.focus({ preventScroll: true });
    row.scrollIntoView?.({ block: 'nearest', behavior: 'smooth' });
  }, [current, rows.length]);

  const move = (delta: number) => {
    if (!throttle()) return;
    const next = Math.max(0, Math.min(rows.length - 1, current + delta));
    if (next !== current) {
      setIndex(next);
      play('move');
    }
  };
  const open = (i: number) => {
    const row = rows[i];
    if (!row) return;
    play('select');
    stores.app
      .ShowItemInFolder(row.archivePath)
      .catch((err: unknown) => raiseToast(stores, 'error', fixed('Открыть папку: ') + errorText(err)));
  };
  const close = () => {
    play('back');
    onClose();
  };
  const scrollBy = (dy: number) => list.current?.scrollBy?.({ top: dy, behavior: 'smooth' });

  // A choice dialog over the overlay takes the input while it is open.
  const quiet = () => openChoiceDialogs() > 0;
  useNav(stores.controller, (dir: NavDir) => !quiet() && move(dir === 'up' || dir === 'left' ? -1 : 1));
  useButton(stores.controller, (button) => {
    if (quiet()) return;
    if (button === 'a') open(current);
    else if (button === 'b' || button === 'back') close();
  });
  useScroll(stores.controller, ({ dy }) => list.current?.scrollBy?.({ top: dy * 18 }));
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (quiet()) return;
      const handled: Record<string, () => void> = {
        ArrowUp: () => move(-1),
        ArrowDown: () => move(1),
        Enter: () => open(current),
        Escape: close,
        PageUp: () => scrollBy(-360),
        PageDown: () => scrollBy(360),
      };
      const act = handled[e.key];
      if (!act) return;
      e.preventDefault();
      act();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  });

  return (
    <div
      class="console-overlay"
      data-testid="console-backups"
      style="position:fixed;inset:0;z-index:1500;background:rgba(0,0,0,0.85);backdrop-filter:blur(8px);display:flex;justify-content:center;padding:2rem"
      onClick={(e) => e.target === e.currentTarget && onClose()}
    >
      <div style="width:100%;max-width:72rem;display:flex;flex-direction:column;gap:1rem">
        <div style="display:flex;justify-content:space-between;align-items:center">
          <h2>{fixed('Бэкапы')}</h2>
          <button class="btn" data-action="close" onClick={close}>
            {relabel(fixed('Закрыть (B / Esc)'), kind)}
          </button>
        </div>
        <div class="text-muted">
          {relabel(fixed('↑ ↓ выбор · RS прокрутка · A — открыть архив в папке · B / Esc закрыть'), kind)}
        </div>
        {rows.length === 0 ? (
          <div class="card">{fixed('Снэпшотов пока нет. Сделай один из «Подробнее → Бэкап» на главном.')}</div>
        ) : (
          <div ref={list} style="overflow-y:auto;display:flex;flex-direction:column;gap:0.4rem">
            <div class="text-muted" style={`display:grid;grid-template-columns:${columns};gap:0.5rem`}>
              <span>Game</span>
              <span>When</span>
              <span>Trigger</span>
              <span style="text-align:right">Files</span>
              <span style="text-align:right">Size</span>
              <span>Archive</span>
            </div>
            {rows.map((r, i) => (
              <div
                key={r.key}
                class="card"
                tabIndex={-1}
                data-row={i}
                data-vt-focused={i === current ? 'true' : undefined}
                style={`display:grid;grid-template-columns:${columns};gap:0.5rem;${i === current ? 'border-color:var(--accent,#6366f1);box-shadow:0 0 12px var(--accent,#6366f1)' : ''}`}
                onMouseEnter={() => setIndex(i)}
                onClick={() => open(i)}
              >
                <span title={r.game}>{r.game}</span>
                <span>{formatDateTime(r.createdAt)}</span>
                <span>{triggerLabel(r.source)}</span>
                <span style="text-align:right">{r.files}</span>
                <span style="text-align:right">{formatSize(r.size)}</span>
                <span class="truncate-start" title={r.archivePath}>
                  <bdi>{r.archivePath}</bdi>
                </span>
              </div>
            ))}
          </div>
        )}
      </div>
    </div>
  );
}
