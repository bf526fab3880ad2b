// The storage overview loader shared by the desktop page and the console
// overlay: loads on mount; the size, storage, play-time and run-state events
// and the window regaining focus (re)start a one-second timer that loads again.

import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { errorText } from '../lib/errors';
import type { PageStores } from '../stores/page';
import type { StorageOverview } from './model';

export const reloadEvents = ['inst:size', 'storage:changed', 'playtime:changed', 'gamerun:changed'] as const;
export const reloadDelayMs = 1000;

export function useStorageOverview(stores: Pick<PageStores, 'app' | 'on'>) {
  const [overview, setOverview] = useState<StorageOverview | null>(null);
  const [error, setError] = useState('');
  const alive = useRef(true);

  const load = useCallback(() => {
    stores.app.GetStorageOverview().then(
      (o) => {
        if (!alive.current) return;
        setOverview(o ?? {});
        setError('');
      },
      (err: unknown) => alive.current && setError(errorText(err)),
    );
  }, [stores]);

  useEffect(() => {
    alive.current = true;
    load();
    let timer: ReturnType<typeof setTimeout> | undefined;
    const schedule = () => {
      clearTimeout(timer);
      timer = setTimeout(load, reloadDelayMs);
    };
    const offs = reloadEvents.map((name) => stores.on(name, schedule));
    window.addEventListener('focus', schedule);
    return () => {
      alive.current = false;
      clearTimeout(timer);
      offs.forEach((off) => off());
      window.removeEventListener('focus', schedule);
    };
  }, [stores, load]);

  return { overview, error, load };
}
