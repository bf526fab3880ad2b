// The console face fills the window with the controller-driven shell. Until
// that shell exists this keeps its place: the page background and nothing else.

import type { GameView, UpdateInfo } from './types';

export interface ConsoleFaceProps {
  games: GameView[];
  reload: () => void;
  update: UpdateInfo | null;
  forgetUpdate: () => void;
  switchStatus: unknown;
}

export function ConsoleFace(_props: ConsoleFaceProps) {
  return <div class="console-face" data-face="console" />;
}
