// The console face: the controller-driven shell over the whole window.
import { ConsoleShell } from '../console/ConsoleShell';

export function ConsoleFace() {
  return <ConsoleShell />;
}
