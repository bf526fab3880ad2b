// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import { createControllerBus } from '../controller/bus';
import type { RunState } from '../records';
import { createFakeBridge, flush, type Handler } from '../testing/fakeBridge';
import { answerChoice, choiceTitles } from '../testing/dialogs';
import {
  createRunStateStore,
  elapsedText,
  failureDetails,
  failureOptions,
  launchFlow,
  runStatusText,
  watchTransition,
  type RunDeps,
} from './runState';

afterEach(() => {
  document.body.innerHTML = '';
});

function setup(handlers: Record<string, Handler>) {
  const fake = createFakeBridge(handlers);
  const run = createRunStateStore(fake.App, fake.on);
  const toasts: string[][] = [];
  const deps: RunDeps = {
    app: fake.App,
    run,
    toast: (level, message) => toasts.push([level, message]),
    dialogs: { bus: createControllerBus(fake.App, fake.on), sounds: { play: () => {} } },
  };
  return { fake, run, toasts, deps };
}

const running = (gameId: string, gameName: string, phase = 'running'): RunState => ({ phase, gameId, gameName });
const rejects = (text: string) => () => Promise.reject(new Error(text));

describe('launch flow', () => {
  it.each<[string, Record<string, Handler>, string[], string, string[], string[][]]>([
    ['nothing runs', { GetRunState: () => ({ phase: 'idle' }) }, [], 'launched', ['LaunchGame'], []],
    [
      'the same game is launching',
      { GetRunState: () => running('g1', 'Hades', 'launching') },
      [],
      'cancelled',
      [],
      [['info', '«Hades» уже запускается…']],
    ],
    ['the same game runs', { GetRunState: () => running('g1', 'Hades') }, [], 'focused', ['FocusRunningGame'], []],
    [
      'the same game runs and will not come forward',
      { GetRunState: () => running('g1', 'Hades'), FocusRunningGame: rejects('окно игры не найдено') },
      [],
      'cancelled',
      ['FocusRunningGame'],
      [['info', 'окно игры не найдено']],
    ],
    [
      'another game runs and the player closes it',
      { GetRunState: () => running('g2', 'Celeste') },
      ['kill'],
      'launched',
      ['KillRunningGame', 'LaunchGame'],
      [],
    ],
    [
      'another game runs and will not close',
      { GetRunState: () => running('g2', 'Celeste'), KillRunningGame: rejects('access denied') },
      ['kill', 'ok'],
      'cancelled',
      ['KillRunningGame'],
      [],
    ],
    [
      'another game runs and the player goes back',
      { GetRunState: () => running('g2', 'Celeste') },
      ['back'],
      'focused',
      ['FocusRunningGame'],
      [],
    ],
    [
      'another game runs and the player declines',
      { GetRunState: () => running('g2', 'Celeste') },
      ['cancel'],
      'cancelled',
      [],
      [],
    ],
    [
      'the launch is refused',
      { GetRunState: () => ({ phase: 'idle' }), LaunchGame: rejects('exe не найден') },
      ['ok'],
      'failed',
      ['LaunchGame'],
      [],
    ],
  ])('%s', async (_what, handlers, answers, want, wantCalls, wantToasts) => {
    const { fake, toasts, deps } = setup({
      LaunchGame: () => null,
      FocusRunningGame: () => null,
      KillRunningGame: () => null,
      ...handlers,
    });
    const flow = launchFlow(deps, 'g1', 'i1', 'Hades');
    for (const key of answers) await answerChoice(key);
    expect(await flow).toBe(want);
    // The run state and the controller kind (asked once by the dialog's
    // controller bus when it first listens) are read, not acted on.
    const acting = fake.calls.map((c) => c.method).filter((m) => m !== 'GetRunState' && m !== 'GetControllerKind');
    expect(acting).toEqual(wantCalls);
    expect(toasts).toEqual(wantToasts);
    if (wantCalls.includes('LaunchGame')) expect(fake.callsOf('LaunchGame')).toEqual([['g1', 'i1']]);
  });

  it('asks about another running game with its name and phase, and names a refused launch', async () => {
    const { deps } = setup({
      GetRunState: () => running('g2', 'Celeste', 'launching'),
      KillRunningGame: () => null,
      LaunchGame: rejects('exe не найден'),
    });
    const flow = launchFlow(deps, 'g1', 'i1', 'Hades');
    await flush();
    expect(choiceTitles()).toEqual(['Уже запущена другая игра']);
    const body = document.querySelector('[data-testid="choice-dialog"] .vt-choice-body')?.textContent;
    expect(body).toContain('Сейчас запускается «Celeste». Две игры одновременно');
    const labels = [...document.querySelectorAll('[data-choice]')].map((b) => b.textContent);
    expect(labels).toEqual(['Вернуться в «Celeste»', 'Закрыть её и запустить «Hades»', 'Не запускать']);
    await answerChoice('kill');
    expect(choiceTitles()).toEqual(['Не удалось запустить «Hades»']);
    expect(document.querySelector('.vt-choice-body')?.textContent).toBe('exe не найден');
    await answerChoice('ok');
    expect(await flow).toBe('failed');
  });

  it('falls back to the held state when GetRunState fails', async () => {
    const { fake, deps, run } = setup({ GetRunState: rejects('no monitor'), FocusRunningGame: () => null });
    run.connect();
    fake.emit('gamerun:changed', running('g1', 'Hades'));
    expect(await launchFlow(deps, 'g1', 'i1', 'Hades')).toBe('focused');
  });
});

describe('run-state store', () => {
  it('holds "exited" as idle and hands the raw payload to raw listeners', () => {
    const { fake, run } = setup({ GetRunState: () => new Promise(() => {}) });
    const raw: string[] = [];
    run.onRaw((s) => raw.push(s.phase));
    fake.emit('gamerun:changed', running('g1', 'Hades'));
    fake.emit('gamerun:changed', { phase: 'exited', gameId: 'g1' });
    fake.emit('gamerun:changed', { gameId: 'no phase' });
    expect(run.get().phase).toBe('idle');
    expect(raw).toEqual(['running', 'exited']);
  });
});

describe('failure watcher transitions', () => {
  // Each row is a run of phases; the actions the watcher takes along it.
  it.each([
    [['launching', 'failed'], ['dialog']],
    [['failed', 'failed'], ['dialog']],
    [
      ['failed', 'running'],
      ['dialog', 'lateStart'],
    ],
    [['failed', 'exited', 'launching', 'running'], ['dialog']],
    [['launching', 'running', 'exited'], []],
  ])('%j', (phases, want) => {
    let previous = 'idle';
    const actions: string[] = [];
    for (const phase of phases) {
      const { next, action } = watchTransition(previous, { phase });
      previous = next;
      if (action) actions.push(action);
    }
    expect(actions).toEqual(want);
  });
});

describe('failure watcher and runs it did not start', () => {
  // Each row: the raw states in order and the actions the watcher takes.
  const mine = { gameId: 'g1', installationId: 'i1', startedAt: 100, method: 'direct' };
  const outside = { gameId: 'g2', installationId: 'i2', startedAt: 200, method: 'external' };
  it.each([
    ['an outside run that fails', [{ ...outside, phase: 'failed' }], []],
    [
      'an outside run that fails twice',
      [
        { ...outside, phase: 'failed' },
        { ...outside, phase: 'exited' },
        { ...outside, phase: 'failed' },
      ],
      [],
    ],
    [
      'one failure sent twice',
      [
        { ...mine, phase: 'failed' },
        { ...mine, phase: 'exited' },
        { ...mine, phase: 'failed' },
      ],
      ['dialog'],
    ],
    [
      'a second start that fails',
      [
        { ...mine, phase: 'failed' },
        { ...mine, phase: 'exited' },
        { ...mine, startedAt: 300, phase: 'failed' },
      ],
      ['dialog', 'dialog'],
    ],
  ] as const)('%s', (_name, states, want) => {
    let previous = 'idle';
    let shown = '';
    const actions: string[] = [];
    for (const state of states) {
      const step = watchTransition(previous, state, shown);
      previous = step.next;
      shown = step.shown;
      if (step.action) actions.push(step.action);
    }
    expect(actions).toEqual(want);
  });
});

describe('texts', () => {
  const now = 1_000_000;
  it.each([
    [undefined, ''],
    [now - 59, 'меньше минуты'],
    [now + 30, 'меньше минуты'],
    [now - 60, '1 мин'],
    [now - 59 * 60, '59 мин'],
    [now - 65 * 60, '1 ч 05 мин'],
    [now - (2 * 3600 + 30 * 60), '2 ч 30 мин'],
  ])('elapsed since %s is %j', (startedAt, want) => {
    expect(elapsedText(startedAt, now)).toBe(want);
  });

  it.each<[RunState, string]>([
    [{ phase: 'launching', notResponding: true }, 'запускается…'],
    [{ phase: 'running', notResponding: true, hasWindow: true }, 'не отвечает'],
    [{ phase: 'running', hasWindow: true, startedAt: now - 120 }, 'в игре 2 мин'],
    [{ phase: 'running', startedAt: now - 120 }, 'запущена 2 мин · окно ещё не появилось'],
  ])('banner status of %j', (state, want) => {
    expect(runStatusText(state, now)).toBe(want);
  });

  it.each<[RunState, string[]]>([
    [
      { phase: 'failed', gameId: 'g', installationId: 'i', clientRunning: true, clientName: 'Steam' },
      ['client', 'retry', 'ok'],
    ],
    [{ phase: 'failed', gameId: 'g', clientRunning: true }, ['ok']],
    [{ phase: 'failed', gameId: 'g', installationId: 'i', clientName: 'Steam' }, ['retry', 'ok']],
  ])('failure options of %j', (state, want) => {
    expect(failureOptions(state).map((o) => o.key)).toEqual(want);
  });

  it.each<[RunState, string]>([
    [
      { phase: 'failed', method: 'uri', exeName: 'game.exe', exitCode: 0 },
      'Способ запуска: через лаунчер (ссылка запуска) · процесс: game.exe · код выхода: 0',
    ],
    [{ phase: 'failed', method: 'runas' }, 'Способ запуска: через exe от администратора'],
    [{ phase: 'failed', method: 'flatpak' }, 'Способ запуска: flatpak'],
  ])('failure details of %j', (state, want) => {
    expect(failureDetails(state)).toBe(want);
  });
});

// The failure dialog opens by itself, maybe while the user answers another
// dialog: it starts on "Закрыть", and an Enter or A pressed as it appears
// answers neither it nor the dialog beneath.
describe('launch failure dialog arriving over another dialog', () => {
  const failed: RunState = {
    phase: 'failed',
    gameId: 'g1',
    gameName: 'Hades',
    installationId: 'i1',
    message: 'процесс завершился',
  };
  const press = (key: string) => window.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }));

  it.each([
    ['Enter', (_fake: ReturnType<typeof setup>['fake']) => press('Enter')],
    ['pad A', (fake: ReturnType<typeof setup>['fake']) => fake.emit('controller:button', { button: 'a' })],
  ])('%s at once does nothing; later it closes the dialog without a relaunch', async (_what, act) => {
    const { fake, deps } = setup({ LaunchGame: () => null, GetRunState: () => ({ phase: 'idle' }) });
    let now = 1000;
    deps.dialogs = { ...deps.dialogs, now: () => now };
    const { choiceDialog } = await import('../dialogs/ChoiceDialog');
    const { showLaunchFailure, failureSettleMs } = await import('./runState');
    const other = choiceDialog(
      { title: 'Другой вопрос', options: [{ key: 'yes', label: 'Да' }], defaultKey: 'yes' },
      deps.dialogs,
    );
    await flush();
    const failure = showLaunchFailure(deps, failed);
    await flush();
    expect(choiceTitles()).toEqual(['Другой вопрос', '«Hades» не запустилась']);
    const top = document.querySelectorAll('[data-testid="choice-dialog"]')[1];
    expect(top.querySelector('[data-focused="true"]')?.getAttribute('data-choice')).toBe('ok');

    act(fake);
    await flush();
    expect(choiceTitles()).toHaveLength(2); // neither dialog answered

    now += failureSettleMs;
    act(fake);
    await failure;
    expect(fake.callsOf('LaunchGame')).toEqual([]);
    expect(choiceTitles()).toEqual(['Другой вопрос']);
    act(fake);
    expect(await other).toBe('yes'); // the dialog beneath hears the next press
  });
});

// A launch whose game failed before the launch's own answer arrived does not
// hide the window (the shell would never bring it back, nor the pad).
describe('after-launch hook', () => {
  it.each([
    ['the failure comes after the answer', false, 1],
    ['the failure came before the answer', true, 0],
  ])('%s', async (_what, failFirst, hidden) => {
    const { setAfterLaunchHook } = await import('./runState');
    let calls = 0;
    setAfterLaunchHook(() => calls++);
    const { fake, run, deps } = setup({
      GetRunState: () => ({ phase: 'idle' }),
      LaunchGame: () => {
        if (failFirst) fake.emit('gamerun:changed', { phase: 'failed', gameId: 'g1' });
        return null;
      },
    });
    run.connect();
    expect(await launchFlow(deps, 'g1', 'i1', 'Hades')).toBe('launched');
    expect(calls).toBe(hidden);
    setAfterLaunchHook(null);
  });
});
