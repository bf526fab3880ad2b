// The program's bound operations that the page calls, with the answers they
// promise. `App` in bridge.ts has this shape; a call of an operation the
// program does not have rejects with its "unknown method" text. Answers are
// the program's JSON, so a screen still checks a field before it trusts it.

import type { Config, GameView, ShellModeStatus, SwitchStatus, UpdateInfo } from './records';

export type ToastLevel = 'info' | 'success' | 'warning' | 'error';

export interface Operations {
  // The program's version text, such as "v0.19.11".
  AppVersion(): Promise<string>;
  // Backs up every game; the number of snapshots created.
  BackupAll(): Promise<number>;
  // The last update check's answer, or null before any check.
  GetCachedUpdate(): Promise<UpdateInfo | null>;
  GetConfig(): Promise<Config | null>;
  GetShellModeStatus(): Promise<ShellModeStatus | null>;
  GetSwitchStatus(): Promise<SwitchStatus | null>;
  IsScanning(): Promise<boolean>;
  // Every game with its installations, save locations and snapshots.
  ListGames(): Promise<GameView[] | null>;
  OpenBackupFolder(): Promise<null>;
  // Starts a library scan; rejects with "scan already in progress" while one runs.
  ScanLibrary(): Promise<null>;
  // Raises a toast: the program answers with the "toast" event.
  Toast(level: ToastLevel, message: string): Promise<null>;
}
