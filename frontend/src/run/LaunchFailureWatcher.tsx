// Mounted once per face: opens the launch-failure dialog when the run state
// turns "failed", and toasts a game that started after all.

import { useEffect } from 'preact/hooks';
import { raiseToast, runDeps } from '../app/actions';
import { fixed } from '../i18n/language';
import { useStores } from '../stores/page';
import { showLaunchFailure, watchTransition } from './runState';

export function LaunchFailureWatcher() {
  const stores = useStores();
  useEffect(() => {
    let previous = stores.run.get().phase;
    let shown = '';
    return stores.run.onRaw((state) => {
      const step = watchTransition(previous, state, shown);
      const { action } = step;
      previous = step.next;
      shown = step.shown;
      if (action === 'dialog') void showLaunchFailure(runDeps(stores), state);
      else if (action === 'lateStart')
        raiseToast(stores, 'success', fixed`«${state.gameName ?? ''}» всё-таки запустилась`);
    });
  }, [stores]);
  return null;
}
