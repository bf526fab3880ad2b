// The console face fills the window with the controller-driven shell. Until
// that shell exists this keeps its place: the page background and nothing else.
// The shell will read the games, the update and the Switch status from the
// page stores (useStores).

export function ConsoleFace() {
  return <div class="console-face" data-face="console" />;
}
