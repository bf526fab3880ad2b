// What the page's buttons and root events ask of the program, over the page
// stores: the dashboard toolbar's three actions and the page's own toasts.

import { failureTexts } from '../drawer/texts';
import { errorText } from '../lib/errors';
import { t } from '../i18n/language';
import type { ToastLevel } from '../operations';
import type { BackupAllOutcome } from '../records';
import type { RunDeps } from '../run/runState';
import type { PageStores } from '../stores/page';

// Raises a toast through the program (it comes back as the "toast" event); a
// failure is only logged.
export function raiseToast(stores: Pick<PageStores, 'app'>, level: ToastLevel, message: string): void {
  stores.app.Toast(level, message).catch((err: unknown) => console.error('Toast:', err));
}

// What the launch flow and the run-state actions need, over the page stores;
// their dialogs listen to the stores' controller bus.
export function runDeps(stores: Pick<PageStores, 'app' | 'run' | 'controller'>): RunDeps {
  return {
    app: stores.app,
    run: stores.run,
    toast: (level, message) => raiseToast(stores, level, message),
    dialogs: { bus: stores.controller },
  };
}

// The toast after a backup of every game: the count, and each location
// that could not be saved with its cause (then an error, never success).
export function backupAllToast(outcome: BackupAllOutcome | null): [ToastLevel, string] {
  const done = `${t('toast.backupDone')} (${Number(outcome?.created) || 0})`;
  const failed = failureTexts(outcome?.failures);
  if (failed.length > 0) return ['error', [done, ...failed].join('. ')];
  return ['success', done];
}

export interface DashboardActions {
  scan: () => void;
  backupAll: () => void;
  openBackups: () => void;
}

export function dashboardActions(stores: PageStores): DashboardActions {
  const { app, games, scan } = stores;
  return {
    scan: () =>
      void scan.start().then((answer) => {
        if (answer === 'failed') raiseToast(stores, 'error', t('toast.scanFailed'));
      }),
    backupAll: () => {
      raiseToast(stores, 'info', t('toast.backupStart'));
      app.BackupAll().then(
        (outcome) => {
          const [level, text] = backupAllToast(outcome);
          raiseToast(stores, level, text);
          void games.reload();
        },
        (err: unknown) => {
          console.error('BackupAll:', err);
          raiseToast(stores, 'error', errorText(err));
        },
      );
    },
    openBackups: () =>
      void app.OpenBackupFolder().catch((err: unknown) => {
        console.error('OpenBackupFolder:', err);
        raiseToast(stores, 'error', errorText(err));
      }),
  };
}
