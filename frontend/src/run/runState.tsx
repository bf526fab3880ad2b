// The running game as the page knows it, and the one launch flow every place
// that starts a game goes through. The store follows the game-run monitor's
// "gamerun:changed" events ("exited" is held as "idle"); the flow looks at the
// freshest state first and, when a game already runs, offers to return to it
// or to close it.
//
//   const answer = await launchFlow(deps, gameId, installationId, name);
//   // "launched" | "focused" | "cancelled" | "failed"

import { errorText } from '../lib/errors';
import type { Bridge } from '../bridge';
import type { ChoiceDeps } from '../dialogs/ChoiceDialog';
import { choiceDialog, notice } from '../dialogs/ChoiceDialog';
import { fixed } from '../i18n/language';
import { createStore, type Store } from '../lib/store';
import type { ToastLevel } from '../operations';
import type { RunState } from '../records';

export const idleState: RunState = { phase: 'idle', hasWindow: false, notResponding: false };

export function isActive(state: RunState | null | undefined): boolean {
  return state?.phase === 'launching' || state?.phase === 'running';
}

// The record as the store holds it: "exited" reads as "idle".
export function heldState(state: RunState): RunState {
  return state.phase === 'exited' ? { ...state, phase: 'idle' } : state;
}

const hasPhase = (p: any): p is RunState => typeof p?.phase === 'string' && p.phase !== '';

export interface RunStateStore extends Pick<Store<RunState>, 'get' | 'subscribe' | 'connect'> {
  // The raw "gamerun:changed" payloads, "exited" included.
  onRaw(cb: (state: RunState) => void): () => void;
}

export function createRunStateStore(app: Bridge['App'], on: Bridge['on']): RunStateStore {
  const raw = new Set<(s: RunState) => void>();
  const store = createStore<RunState>(idleState, (s) => {
    on('gamerun:changed', (p) => {
      if (!hasPhase(p)) return;
      s.set(heldState(p));
      for (const cb of [...raw]) cb(p);
    });
    app.GetRunState().then(
      (st) => hasPhase(st) && s.set(heldState(st)),
      () => {},
    );
  });
  return {
    get: store.get,
    subscribe: store.subscribe,
    connect: store.connect,
    onRaw(cb) {
      store.connect();
      raw.add(cb);
      return () => void raw.delete(cb);
    },
  };
}

// The console shell hides the window and mutes the page after a launch or a
// return to the game; the desktop face leaves this empty.
let afterLaunch: () => void = () => {};
export function setAfterLaunchHook(hook: (() => void) | null): void {
  afterLaunch = hook ?? (() => {});
}

export interface RunDeps {
  app: Bridge['App'];
  run: Pick<RunStateStore, 'get'>;
  toast: (level: ToastLevel, message: string) => void;
  dialogs?: ChoiceDeps;
}

// Brings the running game to the front; a refusal shows its text as an info toast.
export async function returnToGame(deps: RunDeps): Promise<boolean> {
  try {
    await deps.app.FocusRunningGame();
  } catch (err) {
    deps.toast('info', errorText(err));
    return false;
  }
  afterLaunch();
  return true;
}

// Closes the running game, after asking unless `confirm` is false; a refusal
// shows "Не удалось закрыть игру" with its text.
export async function closeGame(deps: RunDeps, confirm = true): Promise<boolean> {
  if (confirm) {
    const name = deps.run.get().gameName || fixed('игру');
    const answer = await choiceDialog(
      {
        title: fixed`Закрыть «${name}»?`,
        body: fixed(
          'Игра получит команду закрыться, а если не послушается — будет завершена принудительно. Несохранённый прогресс пропадёт.',
        ),
        options: [
          { key: 'kill', label: fixed('Закрыть игру'), variant: 'danger' },
          { key: 'cancel', label: fixed('Отмена') },
        ],
        defaultKey: 'cancel',
      },
      deps.dialogs,
    );
    if (answer !== 'kill') return false;
  }
  try {
    await deps.app.KillRunningGame();
    return true;
  } catch (err) {
    await notice(fixed('Не удалось закрыть игру'), errorText(err), deps.dialogs);
    return false;
  }
}

export type LaunchAnswer = 'launched' | 'focused' | 'cancelled' | 'failed';

export async function launchFlow(
  deps: RunDeps,
  gameId: string,
  installationId: string,
  name: string,
): Promise<LaunchAnswer> {
  let state: RunState = deps.run.get();
  try {
    const fresh = await deps.app.GetRunState();
    if (hasPhase(fresh)) state = heldState(fresh);
  } catch {
    // the held state stands in
  }
  if (isActive(state)) {
    if (state.gameId === gameId) {
      if (state.phase === 'launching') {
        deps.toast('info', fixed`«${name}» уже запускается…`);
        return 'cancelled';
      }
      return (await returnToGame(deps)) ? 'focused' : 'cancelled';
    }
    const other = state.gameName || fixed('другая игра');
    const answer = await choiceDialog(
      {
        title: fixed('Уже запущена другая игра'),
        body: (
          <>
            <div>
              {fixed('Сейчас')} {state.phase === 'launching' ? fixed('запускается') : fixed('запущена')}{' '}
              <b>«{other}»</b>
              {fixed('. Две игры одновременно — это двойная нагрузка на ПК и спор за геймпад.')}
            </div>
            <div class="text-muted">{fixed('Если закрыть её, несохранённый прогресс в ней пропадёт.')}</div>
          </>
        ),
        options: [
          { key: 'back', label: fixed`Вернуться в «${other}»` },
          { key: 'kill', label: fixed`Закрыть её и запустить «${name}»`, variant: 'danger' },
          { key: 'cancel', label: fixed('Не запускать') },
        ],
        defaultKey: 'back',
      },
      deps.dialogs,
    );
    if (answer === 'back') return (await returnToGame(deps)) ? 'focused' : 'cancelled';
    if (answer !== 'kill') return 'cancelled';
    if (!(await closeGame(deps, false))) return 'cancelled';
  }
  const before = deps.run.get();
  try {
    await deps.app.LaunchGame(gameId, installationId);
  } catch (err) {
    await notice(fixed`Не удалось запустить «${name}»`, errorText(err), deps.dialogs);
    return 'failed';
  }
  // A game that failed at once can report it before the launch's own answer
  // arrives: hiding the window then would leave it hidden, with the pad
  // paused, and nothing would bring it back.
  const after = deps.run.get();
  if (!(after !== before && after.phase === 'failed')) afterLaunch();
  return 'launched';
}

const methodLabels: Record<string, string> = {
  exe: fixed('напрямую через exe'),
  runas: fixed('через exe от администратора'),
  uri: fixed('через лаунчер (ссылка запуска)'),
  external: fixed('вне Velmorant'),
};

export function methodLabel(method: string | undefined): string {
  return methodLabels[method ?? ''] ?? method ?? '';
}

// "меньше минуты", "42 мин", "1 ч 05 мин"; empty without a start time.
export function elapsedText(startedAt: number | undefined, nowSeconds = Date.now() / 1000): string {
  if (!startedAt) return '';
  const m = Math.max(0, Math.floor((nowSeconds - startedAt) / 60));
  if (m < 1) return fixed('меньше минуты');
  if (m < 60) return fixed`${m} мин`;
  return fixed`${Math.floor(m / 60)} ч ${String(m % 60).padStart(2, '0')} мин`;
}

// The banner's status text for an active state.
export function runStatusText(state: RunState, nowSeconds?: number): string {
  if (state.phase === 'launching') return fixed('запускается…');
  if (state.notResponding) return fixed('не отвечает');
  const elapsed = elapsedText(state.startedAt, nowSeconds);
  if (state.hasWindow) return fixed`в игре ${elapsed}`;
  return fixed`запущена ${elapsed} · окно ещё не появилось`;
}

// The failure dialog's options, first one the default.
export function failureOptions(state: RunState): { key: string; label: string }[] {
  const options: { key: string; label: string }[] = [];
  if (state.clientRunning && state.clientName)
    options.push({ key: 'client', label: fixed`Открыть ${state.clientName}` });
  if (state.gameId && state.installationId) options.push({ key: 'retry', label: fixed('Попробовать снова') });
  options.push({ key: 'ok', label: fixed('Закрыть') });
  return options;
}

// The failure dialog's muted last line.
export function failureDetails(state: RunState): string {
  let text = fixed`Способ запуска: ${methodLabel(state.method)}`;
  if (state.exeName) text += fixed` · процесс: ${state.exeName}`;
  if (state.exitCode != null) text += fixed` · код выхода: ${state.exitCode}`;
  return text;
}

// How long the launch-failure dialog ignores input after it appeared.
export const failureSettleMs = 600;

export async function showLaunchFailure(deps: RunDeps, state: RunState): Promise<void> {
  const options = failureOptions(state);
  const answer = await choiceDialog(
    {
      title: fixed`«${state.gameName || fixed('Игра')}» не запустилась`,
      body: (
        <>
          <div class="vt-pre-line">{state.message ?? ''}</div>
          {state.hint ? <div>{`💡 ${state.hint}`}</div> : null}
          <div class="text-muted vt-small">{failureDetails(state)}</div>
        </>
      ),
      options,
      // It opens by itself, maybe minutes later over another control: the
      // focus starts on the button that starts nothing, and a press made as
      // it appears does not count.
      defaultKey: 'ok',
      settleMs: failureSettleMs,
    },
    deps.dialogs,
  );
  if (answer === 'client') {
    try {
      await deps.app.FocusLauncherClient();
    } catch (err) {
      deps.toast('info', errorText(err));
    }
  } else if (answer === 'retry') {
    await launchFlow(deps, state.gameId ?? '', state.installationId ?? '', state.gameName ?? '');
  }
}

// What the failure watcher does on a raw state after `previous`: open the
// failure dialog, toast a late start, or nothing. Returns the phase to
// remember and the failure last shown. A run the program did not start
// (method "external") opens no dialog: nothing was asked of the program, so
// nothing failed for the user. The same failure (one game's start) is shown
// once, however often the state repeats it.
export function watchTransition(
  previous: string,
  state: RunState,
  shown = '',
): { next: string; action: 'dialog' | 'lateStart' | null; shown: string } {
  const phase = state.phase;
  let action: 'dialog' | 'lateStart' | null = null;
  const key = failureKey(state);
  if (phase === 'failed' && previous !== 'failed' && state.method !== 'external' && (key === '' || key !== shown)) {
    action = 'dialog';
    shown = key;
  } else if (phase === 'running' && previous === 'failed') action = 'lateStart';
  return { next: phase === 'exited' ? 'idle' : phase, action, shown };
}

// One start of one game as a failure names it.
function failureKey(state: RunState): string {
  if (state.startedAt == null) return '';
  return [state.gameId ?? '', state.installationId ?? '', state.startedAt].join('|');
}
