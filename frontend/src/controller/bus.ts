// The controller as the page sees it. The program's controller service turns
// pad input into four events ("controller:state", "controller:nav",
// "controller:button", "controller:scroll"); the bus hands them to whichever
// screens listen. Every listener receives every input and decides itself
// whether to act (a screen ignores input while a choice dialog is open).
//
//   const bus = createControllerBus(app, on);
//   const off = bus.onButton((button) => button === 'a' && open());
//
// The bus subscribes to a pad event only while some screen listens to it, so
// a screen that goes away leaves no subscription behind.

import { useEffect, useLayoutEffect, useState } from 'preact/hooks';
import type { Bridge } from '../bridge';
import type { EventName } from '../events';

export type NavDir = 'up' | 'down' | 'left' | 'right';
export interface ScrollAmount {
  dx: number;
  dy: number;
}

export interface ControllerBus {
  connected(): boolean;
  kind(): string;
  // Asks the program whether a controller is connected; tells the connection
  // listeners when the answer differs from the held flag.
  refreshConnected(): void;
  onConnected(cb: (connected: boolean) => void): () => void;
  onKind(cb: (kind: string) => void): () => void;
  onNav(cb: (dir: NavDir) => void): () => void;
  onButton(cb: (button: string) => void): () => void;
  onScroll(cb: (amount: ScrollAmount) => void): () => void;
  connect(): void;
}

const toNumber = (v: unknown): number => {
  const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : 0;
  return Number.isFinite(n) ? n : 0;
};

export function createControllerBus(app: Bridge['App'], on: Bridge['on']): ControllerBus {
  let connected = false;
  let kind = '';
  let started = false;
  const connectionListeners = new Set<(c: boolean) => void>();
  const kindListeners = new Set<(k: string) => void>();

  const setKind = (next: string) => {
    if (next === kind) return;
    kind = next;
    for (const cb of [...kindListeners]) cb(kind);
  };
  const setConnected = (next: boolean) => {
    connected = next;
    for (const cb of [...connectionListeners]) cb(connected);
  };

  function connect() {
    if (started) return;
    started = true;
    app.GetControllerKind().then(
      (k) => setKind(typeof k === 'string' ? k : ''),
      () => {},
    );
    on('controller:state', (p: any) => {
      const now = Boolean(p?.connected);
      const payloadKind = typeof p?.kind === 'string' ? p.kind : '';
      const nextKind = now ? payloadKind || kind : '';
      setConnected(now);
      setKind(nextKind);
    });
  }

  // One program subscription per pad event while the set has listeners.
  function relay<T>(event: EventName, read: (payload: any) => T | null) {
    const listeners = new Set<(v: T) => void>();
    let off: (() => void) | null = null;
    return (cb: (v: T) => void) => {
      connect();
      listeners.add(cb);
      off ??= on(event, (p) => {
        const value = read(p);
        if (value === null) return;
        for (const l of [...listeners]) l(value);
      });
      return () => {
        listeners.delete(cb);
        if (listeners.size === 0 && off) {
          off();
          off = null;
        }
      };
    };
  }

  return {
    connected: () => (connect(), connected),
    kind: () => (connect(), kind),
    refreshConnected() {
      connect();
      app.IsControllerConnected().then(
        (answer) => {
          if (Boolean(answer) !== connected) setConnected(Boolean(answer));
        },
        () => {},
      );
    },
    onConnected(cb) {
      connect();
      connectionListeners.add(cb);
      return () => void connectionListeners.delete(cb);
    },
    onKind(cb) {
      connect();
      kindListeners.add(cb);
      return () => void kindListeners.delete(cb);
    },
    onNav: relay<NavDir>('controller:nav', (p) => (p?.dir ? (String(p.dir) as NavDir) : null)),
    onButton: relay<string>('controller:button', (p) => (p?.button ? String(p.button) : null)),
    onScroll: relay<ScrollAmount>('controller:scroll', (p) => {
      const dx = toNumber(p?.dx);
      const dy = toNumber(p?.dy);
      return dx === 0 && dy === 0 ? null : { dx, dy };
    }),
    connect,
  };
}

// Hooks for screens: each registers while the screen is mounted. The callback
// may change on every render; the latest one is called. Registered as the
// screen enters the document (a layout effect), as its keys are: a press that
// comes right after it appeared reaches it instead of getting lost while the
// page is busy before its effects run.
function useListener<T>(subscribe: (cb: (v: T) => void) => () => void, cb: (v: T) => void) {
  const [holder] = useState(() => ({ cb }));
  holder.cb = cb;
  useLayoutEffect(() => subscribe((v) => holder.cb(v)), [subscribe]);
}

export const useNav = (bus: ControllerBus, cb: (dir: NavDir) => void) => useListener(bus.onNav, cb);
export const useButton = (bus: ControllerBus, cb: (button: string) => void) => useListener(bus.onButton, cb);
export const useScroll = (bus: ControllerBus, cb: (a: ScrollAmount) => void) => useListener(bus.onScroll, cb);

export function useControllerConnected(bus: ControllerBus): boolean {
  const [value, setValue] = useState(() => bus.connected());
  useEffect(() => {
    const off = bus.onConnected(setValue);
    setValue(bus.connected());
    bus.refreshConnected();
    return off;
  }, [bus]);
  return value;
}

export function useControllerKind(bus: ControllerBus): string {
  const [value, setValue] = useState(() => bus.kind());
  useEffect(() => {
    setValue(bus.kind());
    return bus.onKind(setValue);
  }, [bus]);
  return value;
}

// Button names rewritten for a PlayStation pad, in this order; each replaces
// whole words only (not joined to a Latin letter, digit or underscore), so
// "LB" is never read as "B" and Cyrillic around a name does not stop it.
const playstationNames: [string, string][] = [
  ['LB', 'L1'],
  ['RB', 'R1'],
  ['Start', 'Options'],
  ['Back', 'Share'],
  ['A', '✕'],
  ['B', '○'],
  ['X', '□'],
  ['Y', '△'],
];

export function relabel(text: string, kind: string): string {
  if (kind !== 'playstation') return text;
  let out = text;
  for (const [from, to] of playstationNames) {
    out = out.replace(new RegExp(`(?<![A-Za-z0-9_])${from}(?![A-Za-z0-9_])`, 'g'), to);
  }
  return out;
}

// A per-screen gate: "go" when at least `gapMs` passed since the last "go".
export function createThrottle(gapMs = 100, now: () => number = () => performance.now()) {
  let last = -Infinity;
  return (): boolean => {
    const t = now();
    if (t - last < gapMs) return false;
    last = t;
    return true;
  };
}

// The tile index after a move in a grid of `count` tiles and `columns`
// columns: left and right by one, up and down by a row, clamped to the first
// and last tile.
export function gridMove(index: number, dir: NavDir, count: number, columns: number): number {
  if (count <= 0) return 0;
  const cols = Math.max(1, Math.floor(columns));
  const step = dir === 'left' ? -1 : dir === 'right' ? 1 : dir === 'up' ? -cols : cols;
  return Math.min(count - 1, Math.max(0, index + step));
}

// The number of column tracks of a grid element's computed layout, at least 1.
export function gridColumns(el: Element | null): number {
  if (!el) return 1;
  const tracks = getComputedStyle(el).gridTemplateColumns.trim();
  if (!tracks || tracks === 'none') return 1;
  return Math.max(1, tracks.split(/\s+/).length);
}
