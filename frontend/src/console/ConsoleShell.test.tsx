// @vitest-environment happy-dom
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { GameView, RunState } from '../records';
import { createFakeBridge, type FakeBridge, type Handler } from '../testing/fakeBridge';
import { mountInStores, query, settle, testContainer } from '../testing/mountPage';
import { ConsoleShell, type SoundsLike } from './ConsoleShell';
import { nav, pad, press, testClock } from './testing';

const view = testContainer();
beforeEach(() => localStorage.clear());
afterEach(async () => {
  vi.useRealTimers();
  await new Promise((r) => setTimeout(r, 0));
});

const game = (id: string, over: Partial<GameView['game']> = {}, installed = true): GameView => ({
  game: { id, name: id, ...over },
  installed,
  installations: installed ? [{ id: `${id}-inst`, source: 'steam' }] : [],
});

const mon = (id: string, x: number) => ({
  id,
  name: id,
  width: 1920,
  height: 1080,
  positionX: x,
  positionY: 0,
  isPrimary: x === 0,
  isEnabled: true,
});
const onePrep = { monitors: [mon('A', 0)], vx: 0, vy: 0, vw: 1920, vh: 1080 };
const twoPrep = { monitors: [mon('A', 0), mon('B', 1920)], vx: 0, vy: 0, vw: 3840, vh: 1080 };

interface Options {
  games?: GameView[];
  prep?: unknown;
  run?: RunState;
  update?: unknown;
  handlers?: Record<string, Handler>;
}

async function mountShell(o: Options = {}) {
  vi.useFakeTimers();
  const log: string[] = [];
  const record =
    (name: string, answer: unknown = null) =>
    (...args: unknown[]) => {
      log.push(args.length ? `${name}(${args.join(',')})` : name);
      return answer;
    };
  let games = o.games ?? [game('alpha', { lastPlayedAt: 10 }), game('beta', { lastPlayedAt: 5 })];
  const fake = createFakeBridge({
    ListGames: () => games,
    GetRunState: () => o.run ?? { phase: 'idle' },
    GetCachedUpdate: () => o.update ?? null,
    GetSwitchStatus: () => ({ connected: false }),
    GetStreamingStatus: () => null,
    GetControllerKind: () => '',
    IsControllerConnected: () => false,
    PrepareMonitorPick: () => o.prep ?? onePrep,
    CancelMonitorPick: record('CancelMonitorPick'),
    FinishMonitorPick: record('FinishMonitorPick'),
    MakeSoleMonitor: record('MakeSoleMonitor'),
    MinimizeSelf: record('MinimizeSelf'),
    RestoreSelf: record('RestoreSelf'),
    FocusRunningGame: record('FocusRunningGame'),
    ListAudioDevices: () => [],
    LockWorkstation: record('LockWorkstation'),
    RestoreMonitorConfig: record('RestoreMonitorConfig'),
    DisableShellMode: record('DisableShellMode'),
    QuitApp: record('QuitApp'),
    LaunchGame: record('LaunchGame'),
    ListStorageOverview: () => null,
    ...o.handlers,
  });
  const played: string[] = [];
  let pref = true;
  const prefListeners = new Set<(on: boolean) => void>();
  const sounds: SoundsLike = {
    play: (n) => played.push(n),
    getPreference: () => pref,
    setPreference: (on) => {
      pref = on;
      prefListeners.forEach((cb) => cb(on));
    },
    onPreference: (cb) => (prefListeners.add(cb), () => void prefListeners.delete(cb)),
    setMasterMuted: (m) => log.push(m ? 'mute' : 'unmute'),
  };
  const ambient = { start: () => void log.push('ambient'), stop: () => void log.push('ambient-stop') };
  const clock = testClock();
  await mountInStores(view.el, fake, <ConsoleShell sounds={sounds} ambient={ambient} now={clock.now} />);
  return {
    fake,
    log,
    played,
    clock,
    setGames: async (next: GameView[]) => {
      games = next;
      await act(async () => {
        fake.emit('scan:done', {});
        await settle();
      });
    },
  };
}
const emit = (fake: FakeBridge, name: string, payload?: unknown) =>
  act(async () => {
    fake.emit(name, payload);
    await settle();
  });
const advance = (ms: number) =>
  act(async () => {
    vi.advanceTimersByTime(ms);
    await settle();
  });
const present = (id: string) => document.querySelector(`[data-testid="${id}"]`) !== null;
// The audio picker as a user opens it: the devices menu (Back), then its second card.
const openAudioPicker = async (m: { fake: FakeBridge; clock: { advance: (ms: number) => void } }) => {
  await pad(m.fake, 'back');
  m.clock.advance(200);
  await nav(m.fake, 'right');
  await pad(m.fake, 'a');
};
const heroTitle = () => query('[data-testid="hero-title"]')?.textContent ?? null;

describe('console shell: start-up pickers', () => {
  it('one monitor: cancels the pick and opens no picker; the audio picker opens when asked for', async () => {
    const m = await mountShell();
    expect(m.log).toContain('CancelMonitorPick');
    expect(present('monitor-picker')).toBe(false);
    expect(present('audio-picker')).toBe(false);
    await openAudioPicker(m);
    expect(present('audio-picker')).toBe(true);
  });

  it('two monitors: the picker first, and no audio picker after the choice', async () => {
    const m = await mountShell({ prep: twoPrep });
    expect(present('monitor-picker')).toBe(true);
    expect(present('audio-picker')).toBe(false);
    await pad(m.fake, 'a');
    expect(m.log).toContain('FinishMonitorPick(A)');
    expect(present('monitor-picker')).toBe(false);
    expect(present('audio-picker')).toBe(false);
    await openAudioPicker(m);
    expect(present('audio-picker')).toBe(true);
  });

  it('a refused prepare ends the spanning and opens nothing', async () => {
    const m = await mountShell({
      handlers: {
        PrepareMonitorPick: () => {
          throw new Error('no X display');
        },
      },
    });
    expect(m.log).toContain('CancelMonitorPick');
    expect(present('audio-picker')).toBe(false);
  });

  it('without a display the start-up pick fails quietly, and the monitor card asked for says why', async () => {
    const m = await mountShell({
      handlers: {
        PrepareMonitorPick: () => {
          throw new Error('monitors: no X display');
        },
      },
    });
    expect(m.fake.callsOf('Toast')).toEqual([]);
    await pad(m.fake, 'back');
    await pad(m.fake, 'a'); // "Монитор"
    expect(m.fake.callsOf('Toast')).toEqual([['error', 'Выбор монитора: monitors: no X display']]);
  });

  it('the corner buttons draw their own power and info symbols and each has a name', async () => {
    await mountShell();
    const face = query('[data-face="console"]');
    expect(face.textContent).not.toMatch(/[\u23fb\u24d8]/u);
    expect(face.querySelector('[data-corner="power"] svg[data-glyph="power"]')).not.toBeNull();
    expect(face.querySelector('[data-action="details"] svg[data-glyph="info"]')).not.toBeNull();
    for (const b of face.querySelectorAll('[data-corner]'))
      expect(b.getAttribute('aria-label'), b.getAttribute('data-corner') ?? '').toBeTruthy();
  });

  it('the update dialog waits until the start-up monitor pick is closed', async () => {
    const m = await mountShell({ prep: twoPrep, update: { available: true, latestVersion: 'v2' } });
    expect(present('update-dialog')).toBe(false);
    expect(present('monitor-picker')).toBe(true);
    await pad(m.fake, 'b'); // skip the monitor pick
    expect(present('audio-picker')).toBe(false);
    expect(present('update-dialog')).toBe(true);
  });
});

describe('console shell: display changes', () => {
  it('a burst of three changes 1 s apart acts once, 3 s after the last', async () => {
    const m = await mountShell();
    const prepares = () => m.fake.callsOf('PrepareMonitorPick').length;
    expect(prepares()).toBe(1);
    for (let i = 0; i < 3; i++) {
      await emit(m.fake, 'display:changed');
      await advance(1000);
    }
    await advance(1999);
    expect(prepares()).toBe(1);
    await advance(1);
    expect(prepares()).toBe(2);
  });

  it('within 30 s of a pick the picked monitor is asserted again instead', async () => {
    const m = await mountShell({ prep: twoPrep });
    m.clock.advance(200);
    await nav(m.fake, 'right');
    await pad(m.fake, 'a'); // B chosen
    await emit(m.fake, 'display:changed');
    await advance(3000);
    expect(m.log).toContain('MakeSoleMonitor(B)');
    expect(m.fake.callsOf('PrepareMonitorPick')).toHaveLength(1);
    await advance(30000);
    await emit(m.fake, 'display:changed');
    await advance(3000);
    expect(m.fake.callsOf('PrepareMonitorPick')).toHaveLength(2);
  });

  it('a change while a pick is being prepared or shown starts no second one', async () => {
    let answer: (prep: unknown) => void = () => {};
    const m = await mountShell({
      handlers: { PrepareMonitorPick: () => new Promise((r) => (answer = r)) },
    });
    // The layout change that the prepare itself causes, reported before it answers.
    await emit(m.fake, 'display:changed');
    await advance(3000);
    expect(m.fake.callsOf('PrepareMonitorPick')).toHaveLength(1);
    await act(async () => {
      answer(twoPrep);
      await settle();
    });
    expect(present('monitor-picker')).toBe(true);
    await emit(m.fake, 'display:changed');
    await advance(3000);
    expect(m.fake.callsOf('PrepareMonitorPick')).toHaveLength(1);
    await pad(m.fake, 'a');
    expect(m.log).toContain('FinishMonitorPick(A)');
    expect(present('monitor-picker')).toBe(false);
    expect(present('audio-picker')).toBe(false);
  });

  it('a pick skipped with B stays skipped: the layout its end puts back opens no picker', async () => {
    const m = await mountShell({ prep: twoPrep });
    await pad(m.fake, 'a'); // A chosen at start
    await advance(30000);
    // A new pick from the devices menu's monitor card, skipped with B.
    await pad(m.fake, 'back');
    await pad(m.fake, 'a');
    expect(present('monitor-picker')).toBe(true);
    await emit(m.fake, 'display:changed'); // the prepare's full layout
    await pad(m.fake, 'b');
    expect(present('monitor-picker')).toBe(false);
    await emit(m.fake, 'display:changed'); // the layout the skip put back, seen by a later poll
    await advance(4500);
    expect(present('monitor-picker')).toBe(false);
    expect(m.fake.callsOf('PrepareMonitorPick')).toHaveLength(2);
    expect(m.log.filter((l) => l.startsWith('MakeSoleMonitor'))).toEqual([]);
    // A change long after is the user's own again.
    await advance(30000);
    await emit(m.fake, 'display:changed');
    await advance(3000);
    expect(m.fake.callsOf('PrepareMonitorPick')).toHaveLength(3);
  });

  it('after a lock from the power menu nothing happens for 20 s', async () => {
    const m = await mountShell();
    await pad(m.fake, 'b');
    await pad(m.fake, 'start');
    await pad(m.fake, 'a'); // lock
    expect(m.log).toContain('LockWorkstation');
    await emit(m.fake, 'display:changed');
    await advance(3000);
    await emit(m.fake, 'display:changed');
    await advance(3000);
    expect(m.fake.callsOf('PrepareMonitorPick')).toHaveLength(1);
    await advance(14000);
    await emit(m.fake, 'display:changed');
    await advance(3000);
    expect(m.fake.callsOf('PrepareMonitorPick')).toHaveLength(2);
  });
});

describe('console shell: game lifecycle', () => {
  const cases: [string, string, RunState, string[]][] = [
    ['failed after launching', 'launching', { phase: 'failed' }, ['RestoreSelf', 'unmute', 'ambient']],
    ['failed again', 'failed', { phase: 'failed' }, []],
    ['exited', 'running', { phase: 'exited' }, ['RestoreSelf', 'unmute', 'ambient']],
    ['exited, killed', 'running', { phase: 'exited', killed: true }, ['unmute']],
    ['stream launching', 'idle', { phase: 'launching', method: 'stream' }, ['MinimizeSelf', 'mute']],
    ['stream launching again', 'launching', { phase: 'launching', method: 'stream' }, []],
    ['adopted running', 'idle', { phase: 'running', method: 'external' }, ['FocusRunningGame', 'mute']],
    ['late start after a failure', 'failed', { phase: 'running', method: 'exe' }, ['MinimizeSelf', 'mute']],
    ['own launch running', 'launching', { phase: 'running', method: 'exe' }, []],
  ];
  it.each(cases)('%s', async (_name, previous, state, expected) => {
    const m = await mountShell();
    await pad(m.fake, 'b');
    if (previous !== 'idle')
      await emit(m.fake, 'gamerun:changed', { gameId: 'alpha', phase: previous, method: state.method });
    m.log.length = 0;
    await emit(m.fake, 'gamerun:changed', { gameId: 'alpha', ...state });
    expect(m.log.filter((l) => l !== 'ambient-stop')).toEqual(expected);
  });

  it('takes the phase before the first change from the program when the store has not heard it', async () => {
    const m = await mountShell({ run: { phase: 'failed' } });
    await pad(m.fake, 'b');
    m.log.length = 0;
    await emit(m.fake, 'gamerun:changed', { phase: 'failed' });
    expect(m.log).toEqual([]);
  });

  it('a refused focus of an adopted game minimises instead', async () => {
    const m = await mountShell({
      handlers: {
        FocusRunningGame: () => {
          throw new Error('no window');
        },
      },
    });
    await emit(m.fake, 'gamerun:changed', { phase: 'running', method: 'external' });
    expect(m.fake.callsOf('MinimizeSelf')).toHaveLength(1);
  });

  it('a play session ending while nothing runs resumes; Escape starts a pick only without a game in front', async () => {
    const m = await mountShell();
    await pad(m.fake, 'b');
    await emit(m.fake, 'gamerun:changed', { phase: 'launching', method: 'stream' });
    await press('Escape');
    expect(m.fake.callsOf('PrepareMonitorPick')).toHaveLength(1);
    await emit(m.fake, 'gamerun:changed', { phase: 'idle' });
    await emit(m.fake, 'playtime:changed', { gameId: 'alpha', endedAt: 100 });
    expect(m.log).toContain('RestoreSelf');
    await press('Escape');
    expect(m.fake.callsOf('PrepareMonitorPick')).toHaveLength(2);
  });
});

describe('console shell: input', () => {
  it('walks the carousel and the corner menu; the wheel steps once per 150 ms', async () => {
    const m = await mountShell({
      games: [game('a', { lastPlayedAt: 3 }), game('b', { lastPlayedAt: 2 }), game('c', { lastPlayedAt: 1 })],
    });
    await pad(m.fake, 'b');
    expect(heroTitle()).toBe('a');
    await press('ArrowRight');
    expect(heroTitle()).toBe('b');
    const wheel = (deltaX: number, deltaY: number) =>
      act(async () => void window.dispatchEvent(new WheelEvent('wheel', { deltaX, deltaY })));
    await wheel(0, 40);
    expect(heroTitle()).toBe('c');
    m.clock.advance(100);
    await wheel(0, -40);
    expect(heroTitle()).toBe('c');
    m.clock.advance(60);
    await wheel(-50, 10);
    expect(heroTitle()).toBe('b');
    await nav(m.fake, 'up');
    expect(query('[data-corner="sound"]').getAttribute('data-focused')).toBe('true');
    m.clock.advance(150);
    await nav(m.fake, 'right');
    await nav(m.fake, 'right'); // within 100 ms
    expect(query('[data-corner="devices"]').getAttribute('data-focused')).toBe('true');
    await pad(m.fake, 'a');
    expect(present('devices-menu')).toBe(true);
  });

  it('keys from a text field are ignored, and an overlay keeps every key but its own', async () => {
    const m = await mountShell();
    await pad(m.fake, 'b');
    const field = document.createElement('input');
    document.body.appendChild(field);
    await press('p', field);
    expect(present('power-menu')).toBe(false);
    await press('p');
    expect(present('power-menu')).toBe(true);
    await press('d');
    expect(present('devices-menu')).toBe(false);
    m.played.length = 0;
    await press('Escape');
    expect(present('power-menu')).toBe(false);
    expect(m.played.filter((p) => p === 'back')).toHaveLength(1);
  });

  it('the update dialog over an overlay takes the A alone', async () => {
    const m = await mountShell();
    await pad(m.fake, 'b');
    await pad(m.fake, 'start');
    expect(present('power-menu')).toBe(true);
    await emit(m.fake, 'update:available', { available: true, latestVersion: 'v9' });
    expect(present('update-dialog')).toBe(true);
    await pad(m.fake, 'a');
    expect(m.fake.callsOf('ApplyUpdate')).toHaveLength(1);
    expect(m.log).not.toContain('LockWorkstation');
  });

  it('A in the store overlay launches once, from the overlay alone, and the overlay closes', async () => {
    const m = await mountShell({
      handlers: {
        GetAggregatedLibrary: () => [
          {
            game: { id: 'beta', name: 'beta' },
            anyInstalled: true,
            installations: [{ id: 'beta-inst', source: 'steam' }],
          },
        ],
        ListStoreAccounts: () => [],
        GetStoreClients: () => [],
      },
    });
    await pad(m.fake, 'b');
    await act(async () => query<HTMLButtonElement>('[data-corner="library"]').click());
    await settle();
    expect(present('console-stores')).toBe(true);
    await pad(m.fake, 'a');
    await settle();
    expect(m.fake.callsOf('LaunchGame')).toEqual([['beta', 'beta-inst']]);
    expect(present('console-stores')).toBe(false);
  });

  it('an empty list shows the hero text and A, X and "i" do nothing', async () => {
    const m = await mountShell({ games: [game('hidden', { hidden: true }), game('gone', {}, false)] });
    await pad(m.fake, 'b');
    expect(query('[data-testid="hero"]').textContent).toBe('Игр пока нет — запусти скан в обычном режиме');
    expect(present('carousel')).toBe(false);
    await pad(m.fake, 'a');
    await pad(m.fake, 'x');
    await press('i');
    expect(m.fake.callsOf('LaunchGame')).toHaveLength(0);
    expect(document.querySelector('.drawer-panel')).toBeNull();
  });

  it('keeps the list in order and the active index inside it when the list shrinks', async () => {
    const m = await mountShell({
      games: [game('zed', { lastPlayedAt: 5 }), game('abe', { lastPlayedAt: 5 }), game('old')],
    });
    await pad(m.fake, 'b');
    expect([...document.querySelectorAll('[data-game-id]')].map((e) => e.getAttribute('data-game-id'))).toEqual([
      'abe',
      'zed',
      'old',
    ]);
    await press('ArrowRight');
    await press('ArrowRight');
    expect(heroTitle()).toBe('old');
    await m.setGames([game('zed', { lastPlayedAt: 5 })]);
    expect(heroTitle()).toBe('zed');
  });

  it('A launches the active game through the launch flow, then steps back for it', async () => {
    const m = await mountShell();
    await pad(m.fake, 'b');
    await pad(m.fake, 'a');
    expect(m.log).toContain('LaunchGame(alpha,alpha-inst)');
    expect(m.log.slice(-2)).toEqual(['MinimizeSelf', 'mute']);
  });
});

describe('console shell: corner menu and chip', () => {
  it.each([
    [
      false,
      false,
      [],
      'Сейвы Nintendo Switch — консоль не подключена, доступны только бэкапы',
      'Настройки (Y на геймпаде)',
    ],
    [
      true,
      true,
      ['switch:green', 'settings:amber'],
      'Сейвы Nintendo Switch (консоль подключена)',
      'Настройки — доступно обновление Sunshine (Y на геймпаде)',
    ],
  ])('console %s, host update %s: dots %o', async (connected, hostUpdate, dots, switchTip, settingsTip) => {
    await mountShell({
      handlers: {
        GetSwitchStatus: () => ({ connected }),
        GetStreamingStatus: () => ({ updateAvailable: hostUpdate }),
      },
    });
    const shown = [...document.querySelectorAll('[data-dot]')].map(
      (d) => `${d.closest('[data-corner]')!.getAttribute('data-corner')}:${d.getAttribute('data-dot')}`,
    );
    expect(shown).toEqual(dots);
    expect(query('[data-corner="switch"]').title).toBe(switchTip);
    expect(query('[data-corner="settings"]').title).toBe(settingsTip);
    expect(query('[data-testid="controller-chip"]').textContent).toBe('🎮 нет геймпада');
    expect(present('hint-pill')).toBe(false);
  });

  it('with a controller the chip reads "геймпад" and the hint pill shows', async () => {
    Object.assign(window, { innerWidth: 1280, innerHeight: 720 });
    await mountShell({ handlers: { IsControllerConnected: () => true } });
    expect(query('[data-testid="controller-chip"]').textContent).toBe('🎮 геймпад');
    expect(query('[data-testid="hint-pill"]').textContent).toContain('Start питание');
  });
});

describe('console shell: ambient loop', () => {
  it('starts at mount and once more on the first key, also when a picker takes that key', async () => {
    const m = await mountShell();
    const starts = () => m.log.filter((l) => l === 'ambient').length;
    expect(starts()).toBe(1);
    await press('ArrowDown'); // the audio picker is on top
    expect(starts()).toBe(2);
    await press('ArrowDown');
    expect(starts()).toBe(2);
  });

  it('stops when sounds are turned off and on unmount', async () => {
    const { render } = await import('preact');
    const m = await mountShell();
    await pad(m.fake, 'b');
    await nav(m.fake, 'up');
    await pad(m.fake, 'a'); // the sound button
    expect(m.log.at(-1)).toBe('ambient-stop');
    m.log.length = 0;
    await act(async () => render(null, view.el));
    expect(m.log).toEqual(['ambient-stop']);
  });
});

describe('console shell: scale and exit', () => {
  it('sets the root font size from the window and resets it on unmount', async () => {
    Object.assign(window, { innerWidth: 1280, innerHeight: 720 });
    const { render } = await import('preact');
    await mountShell();
    expect(parseFloat(document.documentElement.style.fontSize)).toBeCloseTo(16 * (1280 / 1920), 4);
    await act(async () => render(null, view.el));
    expect(document.documentElement.style.fontSize).toBe('');
  });

  it('the power menu exit restores the monitors, leaves shell mode, forgets the monitor and quits', async () => {
    localStorage.setItem('vt:soleMonitorId', 'B');
    const m = await mountShell();
    await pad(m.fake, 'b');
    await pad(m.fake, 'start');
    for (let i = 0; i < 3; i++) {
      m.clock.advance(150);
      await nav(m.fake, 'right');
    }
    await pad(m.fake, 'a');
    await settle();
    expect(m.log.filter((l) => ['RestoreMonitorConfig', 'DisableShellMode', 'QuitApp'].includes(l))).toEqual([
      'RestoreMonitorConfig',
      'DisableShellMode',
      'QuitApp',
    ]);
    expect(localStorage.getItem('vt:soleMonitorId')).toBeNull();
  });

  it('a refused exit shows its toast and keeps running', async () => {
    const m = await mountShell({
      handlers: {
        DisableShellMode: () => {
          throw new Error('access denied');
        },
      },
    });
    const toasts: string[] = [];
    m.fake.on('toast', (p: any) => toasts.push(p.message));
    await pad(m.fake, 'b');
    await emit(m.fake, 'shell:open-power-menu');
    for (let i = 0; i < 3; i++) {
      m.clock.advance(150);
      await nav(m.fake, 'right');
    }
    await pad(m.fake, 'a');
    await settle();
    expect(toasts).toEqual(['Не удалось выключить shell mode: access denied']);
    expect(m.log).not.toContain('QuitApp');
  });
});

// The settings overlay fills the window, so a picker opened from it takes
// its place; when the picker closes the overlay is back.
describe('console shell: pickers opened from the settings overlay', () => {
  it.each([
    ['audio', 'pick-audio', 'audio-picker'],
    ['Bluetooth', 'pick-bluetooth', 'bluetooth-picker'],
  ])('the %s picker returns to the settings overlay', async (_what, button, picker) => {
    const m = await mountShell({
      handlers: { GetConfig: () => ({}), ListBluetoothDevices: () => [], ScanBluetoothDevices: () => null },
    });
    expect(present('audio-picker')).toBe(false);
    await pad(m.fake, 'y');
    await advance(100);
    expect(present('console-settings')).toBe(true);
    await act(async () => {
      query(`[data-testid="${button}"]`).click();
      await settle();
    });
    expect(present(picker)).toBe(true);
    expect(present('console-settings')).toBe(false);
    await pad(m.fake, 'b');
    expect(present(picker)).toBe(false);
    expect(present('console-settings')).toBe(true);
  });
});

// The devices menu steps aside for what its card opens; when that closes the
// menu is back with the same card selected.
describe('console shell: children of the devices menu', () => {
  it.each([
    ['monitor', 0, 'monitor-picker', twoPrep],
    ['audio', 1, 'audio-picker', onePrep],
    ['volume', 2, 'volume-overlay', onePrep],
    ['bluetooth', 3, 'bluetooth-picker', onePrep],
  ])('B on the %s child gives back the menu on its card', async (card, steps, child, prep) => {
    const m = await mountShell({
      prep,
      handlers: { GetVolume: () => ({ level: 50, muted: false }), ListBluetoothDevices: () => [] },
    });
    // Past the start-up pick of the two-monitor machine.
    if (prep === twoPrep) await pad(m.fake, 'b');
    await pad(m.fake, 'back');
    for (let i = 0; i < steps; i++) {
      m.clock.advance(200);
      await nav(m.fake, 'right');
    }
    await pad(m.fake, 'a');
    expect(present(child)).toBe(true);
    expect(present('devices-menu')).toBe(false);
    m.clock.advance(200);
    await pad(m.fake, 'b');
    await settle();
    expect(present(child)).toBe(false);
    expect(query('[data-testid="devices-menu"] [data-selected="true"]')?.getAttribute('data-card')).toBe(card);
    // The next B closes the menu: the main screen is where the user was.
    await pad(m.fake, 'b');
    expect(present('devices-menu')).toBe(false);
  });
});
