// The stack of short notices in the bottom-right corner. Every toast arrives
// as the "toast" event (the page raises its own through the bound `Toast`) and
// disappears 4500 ms after it arrived.

import { useEffect, useState } from 'preact/hooks';
import type { Bridge } from '../bridge';

interface ToastRecord {
  seq: number;
  level: string;
  message: string;
}

export const toastLifetimeMs = 4500;

let nextSeq = 1;

export function ToastHost({ on }: { on: Bridge['on'] }) {
  const [toasts, setToasts] = useState<ToastRecord[]>([]);

  useEffect(() => {
    const timers = new Set<ReturnType<typeof setTimeout>>();
    const off = on('toast', (p: any) => {
      const record: ToastRecord = {
        seq: nextSeq++,
        level: typeof p?.level === 'string' && p.level ? p.level : 'info',
        message: p?.message == null ? '' : String(p.message),
      };
      setToasts((list) => [...list, record]);
      const timer = setTimeout(() => {
        timers.delete(timer);
        setToasts((list) => list.filter((r) => r.seq !== record.seq));
      }, toastLifetimeMs);
      timers.add(timer);
    });
    return () => {
      off();
      timers.forEach(clearTimeout);
    };
  }, [on]);

  return (
    <div class="toast-stack">
      {toasts.map((r) => (
        <div key={r.seq} class={`toast toast-${r.level}`} data-level={r.level} role="status">
          {r.message}
        </div>
      ))}
    </div>
  );
}
