// Which console screen gets the controller and the keys. The console face
// stacks its screens by level: the main screen (0), the game drawer (1000),
// the overlays and the device and power menus (1500), the update dialog
// (1700), the pickers (2000). Only the topmost screen acts on input, so one
// press of A on the update dialog never also acts in the overlay beneath it.
//
// A screen of this folder registers with `useLayer(level, onKey)`: while it is
// the topmost layer and no choice dialog is open, its `onKey` receives every
// key (taken on the window in the capturing phase, before any other listener
// of the page), and `active()` says whether it may act on controller input.
// A screen built without layers (the store, storage, backups and settings
// overlays, the game drawer) is wrapped in `LayerScope`, which hands it a
// controller bus that is silent while a layer stands above it.

import type { ComponentChildren } from 'preact';
import { useLayoutEffect, useMemo, useState } from 'preact/hooks';
import type { ControllerBus } from '../controller/bus';
import { openChoiceDialogs } from '../dialogs/openCount';
import { StoresContext, useStores } from '../stores/page';

export const layerLevels = { main: 0, drawer: 1000, overlay: 1500, update: 1700, picker: 2000 } as const;

interface Layer {
  level: number;
  seq: number;
  onKey?: (e: KeyboardEvent) => void;
}

const stack: Layer[] = [];
let seq = 0;

// The highest level; among equal levels the one opened last.
function topLayer(): Layer | undefined {
  let top: Layer | undefined;
  for (const l of stack) if (!top || l.level > top.level || (l.level === top.level && l.seq > top.seq)) top = l;
  return top;
}

// Told of every key first, whoever takes it (the shell's first-gesture start
// of the ambient loop).
const watchers = new Set<(e: KeyboardEvent) => void>();
export function watchKeys(cb: (e: KeyboardEvent) => void): () => void {
  watchers.add(cb);
  return () => void watchers.delete(cb);
}

function route(e: KeyboardEvent) {
  for (const w of [...watchers]) w(e);
  if (openChoiceDialogs() > 0) return;
  const top = topLayer();
  if (!top?.onKey) return;
  e.stopImmediatePropagation();
  top.onKey(e);
}

function openLayer(layer: Layer): () => void {
  if (stack.length === 0) window.addEventListener('keydown', route, true);
  stack.push(layer);
  return () => {
    const at = stack.indexOf(layer);
    if (at >= 0) stack.splice(at, 1);
    if (stack.length === 0) window.removeEventListener('keydown', route, true);
  };
}

function useRegisteredLayer(level: number, onKey?: (e: KeyboardEvent) => void): Layer {
  const [layer] = useState<Layer>(() => ({ level, seq: ++seq }));
  layer.onKey = onKey;
  // Registered as the screen enters the document, so a key pressed right
  // after it appeared already reaches it.
  useLayoutEffect(() => openLayer(layer), [layer]);
  return layer;
}

export type KeyMap = Record<string, () => void>;

// A key handler that runs the entry of `keys` for the pressed key, with the
// key's default action prevented; other keys go nowhere.
function byKey(keys: KeyMap) {
  return (e: KeyboardEvent) => {
    const run = keys[e.key];
    if (!run) return;
    e.preventDefault();
    run();
  };
}

// Registers the calling screen at `level` with its keys (a handler, or a
// table from key names to actions); the answer says whether the screen may
// act on input now (topmost, no choice dialog open).
export function useLayer(level: number, onKey?: ((e: KeyboardEvent) => void) | KeyMap): () => boolean {
  const layer = useRegisteredLayer(level, typeof onKey === 'object' ? byKey(onKey) : onKey);
  return () => openChoiceDialogs() === 0 && topLayer() === layer;
}

// A bus that passes input on only while `open()` says so.
export function gateBus(bus: ControllerBus, open: () => boolean): ControllerBus {
  const gate =
    <T,>(subscribe: (cb: (v: T) => void) => () => void) =>
    (cb: (v: T) => void) =>
      subscribe((v) => {
        if (open()) cb(v);
      });
  return { ...bus, onNav: gate(bus.onNav), onButton: gate(bus.onButton), onScroll: gate(bus.onScroll) };
}

// Gives a screen that knows nothing of layers a controller that is silent
// while a layer stands above it. Choice dialogs the screen opens still hear
// the pad (the screen itself checks the open-dialog count).
export function LayerScope({ level, children }: { level: number; children: ComponentChildren }) {
  const stores = useStores();
  const layer = useRegisteredLayer(level);
  const scoped = useMemo(
    () => ({ ...stores, controller: gateBus(stores.controller, () => topLayer() === layer) }),
    [stores, layer],
  );
  return <StoresContext.Provider value={scoped}>{children}</StoresContext.Provider>;
}

// Whether a key event comes from a place where the user types.
export function fromTextField(e: Event): boolean {
  const el = e.target as HTMLElement | null;
  if (!el || !el.tagName) return false;
  const tag = el.tagName;
  if (tag === 'TEXTAREA' || el.isContentEditable) return true;
  if (tag !== 'INPUT') return false;
  return !['checkbox', 'radio', 'button', 'submit', 'range'].includes((el as HTMLInputElement).type);
}
