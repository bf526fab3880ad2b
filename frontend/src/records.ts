// The records the page receives from the program, as far as the page reads
// them. Fields the page does not use yet are left to the screens that need them.

// One game as `ListGames` sends it: the game record with its installations,
// save locations and snapshots (newest first), and whether any installation
// is on disk.
export interface Game {
  id: string;
  name: string;
  slug?: string;
  hidden?: boolean;
  coverPath?: string;
  heroPath?: string;
  steamAppId?: number;
  lastPlayedAt?: number;
  totalPlaySeconds?: number;
  [field: string]: unknown;
}

export interface GameView {
  game: Game;
  installations?: Installation[] | null;
  saveLocations?: SaveLocation[] | null;
  snapshots?: Snapshot[] | null;
  installed?: boolean;
  [field: string]: unknown;
}

export interface UpdateInfo {
  available: boolean;
  [field: string]: unknown;
}

export interface SwitchProgress {
  done?: number;
  total?: number;
  [field: string]: unknown;
}

// The settings record as `GetConfig` sends it, as far as the page reads it.
export interface Config {
  language?: string;
  [field: string]: unknown;
}

// `GetShellModeStatus`: whether the program runs as the session's shell.
export interface ShellModeStatus {
  runningAsShell?: boolean;
  [field: string]: unknown;
}

// `GetSwitchStatus` and the "switch:status" event.
export interface SwitchStatus {
  connected?: boolean;
  [field: string]: unknown;
}

// One installed copy of a game (`GameView.installations`).
export interface Installation {
  id: string;
  source: string;
  rootPath?: string;
  exePath?: string;
  installDirSizeBytes?: number;
  installDirSizeAt?: number;
  // False when the store's own launcher is missing; the game starts directly.
  clientPresent?: boolean;
  // Set when the files are that store's build but its launcher does not know them.
  build?: string;
  [field: string]: unknown;
}

// One save folder or file of a game (`GameView.saveLocations`).
export interface SaveLocation {
  id: string;
  path: string;
  kind: string;
  sourceHint?: string;
  sizeBytes?: number;
  fileCount?: number;
  mtime?: number;
  isJunction?: boolean;
  [field: string]: unknown;
}

// One backup archive of a game (`GameView.snapshots`, newest first).
export interface Snapshot {
  id: string;
  archivePath: string;
  createdAt: number;
  trigger: string;
  totalBytes?: number;
  compressedBytes?: number;
  fileCount?: number;
  [field: string]: unknown;
}

// A save location whose backup failed: its path and the program's text
// ("не удалось сохранить <path>: <cause>").
export interface LocationFailure {
  locationId: string;
  path: string;
  error: string;
}

// `BackupGame`: the snapshots made and the locations that failed.
export interface BackupOutcome {
  snapshots: Snapshot[] | null;
  failures: LocationFailure[] | null;
}

// `BackupAll`: the number of new snapshots and the locations that failed.
export interface BackupAllOutcome {
  created: number;
  failures: LocationFailure[] | null;
}

// The game-run monitor's state (`GetRunState`, "gamerun:changed").
export interface RunState {
  phase: string;
  gameId?: string;
  gameName?: string;
  installationId?: string;
  method?: string;
  startedAt?: number;
  exeName?: string;
  hasWindow?: boolean;
  notResponding?: boolean;
  message?: string;
  hint?: string;
  exitCode?: number;
  clientName?: string;
  clientRunning?: boolean;
  [field: string]: unknown;
}

export interface PlaySession {
  id: string;
  startedAt: number;
  endedAt?: number;
  durationSeconds?: number;
  source?: string;
}

// "restore:progress": the phase of a running restore and its counts.
export interface RestoreProgress {
  snapshotId: string;
  phase: string;
  done: number;
  total: number;
}

export interface RestoreResult {
  dest: string;
  files: number;
  bytes: number;
  verified: number;
  preRestoreSnapshotId?: string;
  preRestoreUnchanged?: boolean;
  [field: string]: unknown;
}

// A hit of `SearchManifest`.
export interface ManifestHit {
  key: string;
  name: string;
  steamAppId?: number;
  fileCount: number;
}

// A folder `DeepScanGame` offers as a save location.
export interface DeepScanCandidate {
  path: string;
  fileCount: number;
  sizeBytes: number;
  mtime: number;
  score: number;
  reason: string;
}

// `ScanLibrary` and "scan:done": the library scan's totals.
export interface ScanResult {
  gamesUpserted: number;
  installationsTotal: number;
  perSource: Record<string, number>;
  durationMs: number;
}

// `ReverseScanSaves` and "reverse:done": the save-side scan's totals.
export interface ReverseScanResult {
  entriesChecked: number;
  entriesMatched: number;
  newGamesCreated: number;
  newLocationsAdded: number;
  durationMs: number;
}

// `ReconcileBackups` and "reconcile:done": the backup root and the database
// agree again.
export interface ReconcileResult {
  scannedManifests: number;
  importedSnapshots: number;
  alreadyKnown: number;
  createdGames: number;
  createdLocations: number;
  orphanZips: number;
  orphanManifests: number;
  deadSnapshots: number;
  refusedArchives?: number;
}

// `GetBackupRootUsage`: the regular files below a folder.
export interface BackupRootUsage {
  path: string;
  files: number;
  bytes: number;
}

// "backuproot:progress" while `MoveBackupRoot` runs.
export interface RelocateProgress {
  done: number;
  total: number;
  doneBytes: number;
  totalBytes: number;
}

// `MoveBackupRoot`: what the move did.
export interface RelocateResult {
  oldRoot: string;
  newRoot: string;
  copied: number;
  alreadyThere: number;
  bytes: number;
  rebased: number;
  removedOld: boolean;
  leftInOld: number;
  [field: string]: unknown;
}

// `GetAutoLoginStatus`: whether a system setting hides the sign-in checkbox
// (never on this desktop).
export interface AutoLoginStatus {
  checkboxHidden: boolean;
}
