// The program's bound operations, with the answers they promise: every one
// the program binds, and the ones of features still to come that the page
// already calls (notYetBound). The program's own tests check this table
// against what it binds, both ways. `App` in bridge.ts has this shape; a
// call of an operation the program does not have rejects with its "unknown
// method" text. Answers are the program's JSON, so a screen still checks a
// field before it trusts it.

import type {
  AutoLoginStatus,
  BackupAllOutcome,
  BackupOutcome,
  BackupRootUsage,
  Config,
  DeepScanCandidate,
  GameView,
  ManifestHit,
  PlaySession,
  ReconcileResult,
  RelocateResult,
  RestoreResult,
  ReverseScanResult,
  RunState,
  SaveLocation,
  ScanResult,
  ShellModeStatus,
  SwitchStatus,
  UpdateInfo,
} from './records';
import type {
  AudioDevice,
  BluetoothDevice,
  ConnectResult,
  Monitor,
  MonitorPickPrep,
  VolumeInfo,
} from './devices/model';
import type { GamepadReport, PadOpResult } from './pads/model';
import type { TVDevice, TVStatus } from './settings/model';
import type { Creds, GamepadMode, PairedClient, PendingPairing, StreamingStatus } from './streaming/model';
import type { ClientStatus, LibraryCard, StoreAccount } from './storelibrary/model';
import type { RemoveRequest, RemoveResult, StorageOverview } from './storage/model';
import type {
  SwitchBackup,
  SwitchBackupResult,
  SwitchEntry,
  SwitchLibrary,
  SwitchSelection,
  SwitchUploadPlan,
} from './switch/model';

export type ToastLevel = 'info' | 'success' | 'warning' | 'error';

export interface Operations {
  // The window framework's own hooks; called from the page they do nothing.
  Startup(): Promise<null>;
  Shutdown(): Promise<null>;
  // {} once the framework context exists, null before.
  Context(): Promise<object | null>;
  // The program's version text, such as "v0.19.11".
  AppVersion(): Promise<string>;
  // Backs up every game; the number of snapshots created.
  BackupAll(): Promise<BackupAllOutcome>;
  // The last update check's answer, or null before any check.
  GetCachedUpdate(): Promise<UpdateInfo | null>;
  GetConfig(): Promise<Config | null>;
  GetShellModeStatus(): Promise<ShellModeStatus | null>;
  GetSwitchStatus(): Promise<SwitchStatus | null>;
  IsScanning(): Promise<boolean>;
  // Every game with its installations, save locations and snapshots.
  ListGames(): Promise<GameView[] | null>;
  OpenBackupFolder(): Promise<null>;
  // Runs a library scan; rejects with "scan already in progress" while one runs.
  ScanLibrary(): Promise<ScanResult>;
  // The save-side scan alone (matching saves on disk to the manifest).
  ReverseScanSaves(): Promise<ReverseScanResult>;
  GetGame(gameId: string): Promise<GameView>;
  HideGame(gameId: string, hidden: boolean): Promise<null>;
  // Raises a toast: the program answers with the "toast" event.
  Toast(level: ToastLevel, message: string): Promise<null>;

  // Adds a save folder chosen by hand to a game.
  AddManualSaveLocation(gameId: string, path: string): Promise<SaveLocation>;
  // Backs up one game; the snapshots made (empty when nothing changed).
  BackupGame(gameId: string): Promise<BackupOutcome>;
  // Removes the game's pinned manifest title and matches it again.
  ClearManifestOverride(gameId: string): Promise<null>;
  // Save folders found by a deeper search; null when the name has no words.
  DeepScanGame(gameId: string): Promise<DeepScanCandidate[] | null>;
  DeleteSnapshot(snapshotId: string): Promise<null>;
  // Brings the running game's store client to the front.
  FocusLauncherClient(): Promise<null>;
  FocusRunningGame(): Promise<null>;
  // The controller kind ("playstation", …); empty without a controller.
  GetControllerKind(): Promise<string>;
  GetRunState(): Promise<RunState | null>;
  IsControllerConnected(): Promise<boolean>;
  KillRunningGame(): Promise<null>;
  LaunchGame(gameId: string, installationId: string): Promise<null>;
  ListPlaySessions(gameId: string, limit: number): Promise<PlaySession[] | null>;
  // Copies one save location's files over another's, after a safety backup.
  MigrateSave(gameId: string, fromLocationId: string, toLocationId: string): Promise<unknown>;
  // A typed folder where no folder dialog opens: its Windows form.
  CheckTypedFolder(typed: string): Promise<string>;
  // The folder dialog; an empty text when the user cancelled.
  PickFolder(title: string): Promise<string>;
  // Pins the manifest title `key` to the game and matches it again.
  RematchGame(gameId: string, key: string): Promise<null>;
  RemoveSaveLocation(locationId: string): Promise<null>;
  RestoreSnapshot(snapshotId: string, force: boolean): Promise<RestoreResult>;
  SearchManifest(text: string, limit: number): Promise<ManifestHit[] | null>;
  ShowItemInFolder(path: string): Promise<null>;

  // The program's own window.
  MinimizeSelf(): Promise<null>;
  RestoreSelf(): Promise<null>;
  // Quits for real (the window's close button only hides it).
  QuitApp(): Promise<null>;

  // The settings record: each setter changes one field and saves the file.
  SetBackupRoot(path: string): Promise<null>;
  // Rejects a folder inside the backup root.
  SetArchiveRoot(path: string): Promise<null>;
  SetSteamGridDBKey(key: string): Promise<null>;
  SetLanguage(language: string): Promise<null>;
  SetTheme(theme: string): Promise<null>;
  SetWatcherDebounceMinutes(minutes: number): Promise<null>;
  SetRetentionKeepN(keep: number): Promise<null>;
  IsWatcherEnabled(): Promise<boolean>;
  // Saves "watcherEnabled", then starts or stops the save-folder watcher.
  WatcherToggle(on: boolean): Promise<null>;
  // The backup root: the files below a folder, the move of every backup there
  // ("backuproot:progress"), and its reconcile with the library.
  GetBackupRootUsage(path: string): Promise<BackupRootUsage>;
  MoveBackupRoot(target: string, deleteOld: boolean): Promise<RelocateResult>;
  ReconcileBackups(): Promise<ReconcileResult>;

  // Drives and installed games with their sizes, saves and removal methods.
  GetStorageOverview(): Promise<StorageOverview | null>;
  // Measures every game folder again; the sizes arrive as "inst:size" events.
  RefreshInstallSizes(): Promise<null>;
  // Runs one removal job; progress arrives as "cleanup:progress".
  RemoveGameInstall(request: RemoveRequest): Promise<RemoveResult | null>;
  // Stops the running removal job at its next check.
  CancelStorageJob(): Promise<null>;

  // Store accounts and the library they own, merged with the installed games.
  GetAggregatedLibrary(): Promise<LibraryCard[] | null>;
  ListStoreAccounts(): Promise<StoreAccount[] | null>;
  GetStoreClients(): Promise<ClientStatus[] | null>;
  GetStoreLoginInfo(store: string): Promise<{ hint?: string } | null>;
  AddStoreAccount(store: string, apiKey: string, steamId: string, code: string): Promise<unknown>;
  AddSteamAccountViaLogin(): Promise<unknown>;
  SetSteamWebAPIKey(key: string): Promise<null>;
  // Both syncs return at once; their results arrive as "stores:" events.
  SyncStoreLibraries(): Promise<null>;
  SyncStoreAccount(accountId: string): Promise<null>;
  SetStoreAccountEnabled(accountId: string, enabled: boolean): Promise<null>;
  RemoveStoreAccount(accountId: string): Promise<null>;
  OpenStoreClient(store: string): Promise<null>;
  OpenStoreLoginPage(store: string): Promise<null>;
  OpenURL(address: string): Promise<null>;

  // Switch consoles over MTP and their backups on this PC.
  ScanSwitch(): Promise<SwitchLibrary | null>;
  BackupSwitchSelection(selection: SwitchSelection[]): Promise<SwitchBackupResult[] | null>;
  ListSwitchBackups(): Promise<SwitchBackup[] | null>;
  TransferSwitchToPC(title: string, profile: string, locationId: string): Promise<{ files?: number } | null>;
  PreviewSwitchUpload(locationId: string, title: string, profile: string): Promise<SwitchUploadPlan | null>;
  TransferPCToSwitch(locationId: string, title: string, profile: string): Promise<unknown>;
  GetSwitchTitleEntries(title: string): Promise<SwitchEntry[] | null>;
  ExtractSwitchBackupToPC(archivePath: string, locationId: string): Promise<{ files?: number } | null>;
  RestoreSwitchBackupToConsole(archivePath: string, title: string, profile: string): Promise<unknown>;

  // The sound server's outputs, then its inputs; one of each is the default.
  ListAudioDevices(): Promise<AudioDevice[] | null>;
  SetDefaultAudioDevice(id: string): Promise<null>;
  OpenWindowsSoundSettings(): Promise<null>;
  // The default output's volume; steps are 2 % each.
  GetVolume(): Promise<VolumeInfo>;
  VolumeStepUp(steps: number): Promise<null>;
  VolumeStepDown(steps: number): Promise<null>;
  SetVolumeMute(muted: boolean): Promise<null>;

  // Known Bluetooth devices (paired, trusted or connected).
  ListBluetoothDevices(): Promise<BluetoothDevice[] | null>;
  // Both return at once; their results arrive as "bluetooth:" events.
  ScanBluetoothDevices(): Promise<null>;
  PairBluetoothDevice(id: string): Promise<null>;
  ConnectBluetoothDevice(id: string): Promise<ConnectResult>;
  DisconnectBluetoothDevice(id: string): Promise<null>;
  OpenWindowsBluetoothSettings(): Promise<null>;

  // The pads as the settings page shows them; never rejects.
  GetGamepadReport(): Promise<GamepadReport>;
  // Which of the four slots reported input during 3 s.
  ProbeSlotActivity(): Promise<boolean[]>;
  // Both repairs report their steps as "pads:progress" lines.
  RemoveSunshinePads(): Promise<PadOpResult>;
  RebuildPad(instanceId: string): Promise<PadOpResult>;

  // The settings page's devices, tools and modes.
  // TV wake: saves the three (the MAC normalised), the search, the status of
  // the saved address and one wake packet.
  SetTVWake(onController: boolean, mac: string, ip: string): Promise<null>;
  FindTVs(): Promise<TVDevice[] | null>;
  CheckTV(): Promise<TVStatus | null>;
  TestTVWake(): Promise<null>;
  SetAutoCheckUpdates(on: boolean): Promise<null>;
  CheckForUpdate(): Promise<UpdateInfo>;
  // Downloads, verifies and installs the offered update (no restart).
  ApplyUpdate(): Promise<null>;
  // Remembers a version whose offer the background check keeps quiet about.
  SkipUpdate(version: string): Promise<null>;
  // Ends this process and starts the program again.
  RestartApp(): Promise<null>;
  // Outside tools: the GPU vendor's tools and
  // the automatic logon routes.
  OpenNvidiaApp(): Promise<null>;
  OpenNvidiaControlPanel(): Promise<null>;
  OpenAutoLoginConfigurator(): Promise<null>;
  OpenSysinternalsAutologon(): Promise<null>;
  EnableShellMode(): Promise<null>;
  DisableShellMode(): Promise<null>;
  GetAutoLoginStatus(): Promise<AutoLoginStatus | null>;
  // Brings back the monitor layout saved before a single-monitor pick.
  RestoreMonitorConfig(): Promise<null>;

  // The streaming host: its status, the jobs (their lines arrive as
  // "sunshine:progress"), the web login, paired devices and pairing by PIN,
  // its web page and the game-pad type it shows to games.
  GetStreamingStatus(): Promise<StreamingStatus | null>;
  CheckSunshineUpdate(): Promise<StreamingStatus | null>;
  InstallSunshine(): Promise<null>;
  SunshineRestart(): Promise<null>;
  SunshineSync(): Promise<null>;
  SunshineClear(): Promise<null>;
  SunshineResetCredentials(): Promise<null>;
  GetSunshineGamepad(): Promise<GamepadMode | null>;
  SetSunshineGamepad(name: string): Promise<null>;
  SunshineClients(): Promise<PairedClient[] | null>;
  SunshinePendingPairings(): Promise<PendingPairing[] | null>;
  SunshinePair(id: string, pin: string, name: string): Promise<null>;
  SunshineUnpair(uuid: string): Promise<null>;
  SunshineOpenWebUI(): Promise<null>;
  SunshineSetCredentials(user: string, pass: string): Promise<null>;
  SunshineRevealCredentials(): Promise<Creds | null>;

  // The console face's single-monitor pick: the window spans every monitor
  // while the picker is shown; finishing keeps one monitor, cancelling (or
  // a failed prepare) ends the spanning.
  ListMonitors(): Promise<Monitor[] | null>;
  PrepareMonitorPick(): Promise<MonitorPickPrep | null>;
  FinishMonitorPick(monitorId: string): Promise<null>;
  CancelMonitorPick(): Promise<null>;
  MakeSoleMonitor(monitorId: string): Promise<null>;
  // Power: lock the session, suspend, reboot (after restoring the monitors).
  LockWorkstation(): Promise<null>;
  SleepWorkstation(): Promise<null>;
  RebootWorkstation(): Promise<null>;
  // The host's installation as detection sees it (not called by the page).
  GetSunshineStatus(): Promise<{ installed: boolean; appsPath: string; managed: number } | null>;
}

// Operations the page already calls whose features are still to come: the
// program does not bind them yet, so the call rejects and the page takes its
// fallback. The list shrinks as each lands.
export const notYetBound = [] as const satisfies readonly (keyof Operations)[];
