// The records the page receives from the program, as far as the page reads
// them. Fields the page does not use yet are left to the screens that need them.

export interface GameView {
  id: string;
  name: string;
  hidden?: boolean;
  installed?: boolean;
  coverPath?: string;
  lastPlayedAt?: number;
  totalPlaySeconds?: number;
  installations?: unknown[] | null;
  saveLocations?: unknown[] | null;
  snapshots?: unknown[] | null;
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
