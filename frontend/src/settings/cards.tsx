// The settings page's cards, listed once in the order the page shows them.
// Each card is a file of its own under cards/ (the game pads and the streaming
// host are sections of their own packages) and gets the page's `CardProps`.

import type { JSX } from 'preact';
import { GamepadsSection } from '../pads/GamepadsSection';
import { StreamingSection } from '../streaming/StreamingSection';
import { ArchiveRootCard } from './cards/ArchiveRootCard';
import { AutologonCard } from './cards/AutologonCard';
import { BackupRootCard } from './cards/BackupRootCard';
import { CoverKeyCard } from './cards/CoverKeyCard';
import { DevicesCard } from './cards/DevicesCard';
import { LanguageCard } from './cards/LanguageCard';
import { LibraryCard } from './cards/LibraryCard';
import { RetentionCard } from './cards/RetentionCard';
import { ShellCard } from './cards/ShellCard';
import { SoundCard } from './cards/SoundCard';
import { TilesCard } from './cards/TilesCard';
import { TvCard } from './cards/TvCard';
import { UpdatesCard } from './cards/UpdatesCard';
import { WatcherCard } from './cards/WatcherCard';
import type { CardProps } from './parts';

interface CardEntry {
  card: string;
  View: (props: CardProps) => JSX.Element;
}

export const settingsCards: readonly CardEntry[] = [
  { card: 'library', View: LibraryCard },
  { card: 'backupRoot', View: BackupRootCard },
  { card: 'archiveRoot', View: ArchiveRootCard },
  { card: 'steamGridDbKey', View: CoverKeyCard },
  { card: 'language', View: LanguageCard },
  { card: 'retention', View: RetentionCard },
  { card: 'watcher', View: WatcherCard },
  { card: 'tv', View: TvCard },
  { card: 'tiles', View: TilesCard },
  { card: 'updates', View: UpdatesCard },
  { card: 'sound', View: SoundCard },
  { card: 'devices', View: DevicesCard },
  { card: 'gamepads', View: GamepadsSection },
  { card: 'streaming', View: StreamingSection },
  { card: 'autologon', View: AutologonCard },
  { card: 'shell', View: ShellCard },
];
