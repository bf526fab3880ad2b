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
  lastPlayedAt?: number;
  totalPlaySeconds?: number;
  [field: string]: unknown;
}

export interface GameView {
  game: Game;
  installations?: unknown[] | null;
  saveLocations?: unknown[] | null;
  snapshots?: unknown[] | null;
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
