// A view whose code is a chunk of its own, fetched by a dynamic import: the
// desktop's first screen (the dashboard) then neither compiles nor evaluates
// the pages it does not show. `preload` fetches the chunk ahead (the desktop
// face asks for every page's once its first screen is painted); a view drawn
// before its chunk is in draws nothing until it is, then itself.

import type { ComponentType, JSX } from 'preact';
import { useEffect, useState } from 'preact/hooks';

export interface LaterView<P> {
  View: (props: P) => JSX.Element | null;
  // Starts fetching the chunk once; resolves when the view can be drawn. A
  // chunk that cannot be fetched is logged, and asked for again next time.
  preload: () => Promise<void>;
}

export function later<P extends object>(name: string, load: () => Promise<ComponentType<P>>): LaterView<P> {
  let Loaded: ComponentType<P> | null = null;
  let loading: Promise<void> | null = null;
  const preload = () =>
    (loading ??= load().then(
      (view) => void (Loaded = view),
      (err: unknown) => {
        loading = null;
        console.error(`${name}:`, err);
      },
    ));
  function View(props: P) {
    const [, setLoaded] = useState(false);
    // Drawn without its chunk: drawn again once it is in (it may be by now).
    const drawnEmpty = Loaded === null;
    useEffect(() => {
      if (!drawnEmpty) return;
      let alive = true;
      void preload().then(() => alive && setLoaded(Loaded !== null));
      return () => {
        alive = false;
      };
    }, []);
    return Loaded ? <Loaded {...props} /> : null;
  }
  return { View, preload };
}
