// @vitest-environment happy-dom
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createFakeBridge, deferred } from '../testing/fakeBridge';
import { mountInStores, query, settle, testContainer } from '../testing/mountPage';
import { ConsoleUpdateDialog, restartDelayMs } from './ConsoleUpdateDialog';
import { PowerMenu } from './PowerMenu';
import { nav, pad, press, testClock } from './testing';
import { notesText, sizeText } from './updateText';

const view = testContainer();
afterEach(async () => {
  vi.useRealTimers();
  // A confirmation's open count goes down a task after its answer.
  await new Promise((r) => setTimeout(r, 0));
});

async function mountPower(handlers: Record<string, (...a: any[]) => unknown> = {}) {
  const log: string[] = [];
  const toasts: string[] = [];
  const fake = createFakeBridge({
    GetControllerKind: () => '',
    LockWorkstation: () => void log.push('lock'),
    SleepWorkstation: () => void log.push('sleep'),
    RebootWorkstation: () => void log.push('reboot'),
    ...handlers,
  });
  fake.on('toast', (p: any) => toasts.push(p.message));
  const clock = testClock();
  const played: string[] = [];
  const onClose = vi.fn(() => log.push('close'));
  const onExit = vi.fn(() => log.push('exit'));
  await mountInStores(
    view.el,
    fake,
    <PowerMenu
      onClose={onClose}
      onExit={onExit}
      armSuppression={() => log.push('arm')}
      play={(n) => played.push(n)}
      now={clock.now}
    />,
  );
  // Walks right to card `i` with the pad, one throttle gap per step.
  const selectCard = async (i: number) => {
    for (let k = 0; k < i; k++) {
      clock.advance(150);
      await nav(fake, 'right');
    }
  };
  return { fake, log, toasts, played, onClose, onExit, selectCard };
}

describe('power menu', () => {
  it.each([
    ['lock', 0, ['arm', 'lock', 'close']],
    ['sleep', 1, ['arm', 'sleep', 'close']],
    ['exit', 3, ['close', 'exit']],
  ])('%s: arming and calls in order', async (_name, index, expected) => {
    const m = await mountPower();
    await m.selectCard(index);
    await pad(m.fake, 'a');
    expect(m.log).toEqual(expected);
    expect(m.played.at(-1)).toBe('select');
  });

  it('a reboot is confirmed with the pad alone, and the menu ignores the A that confirms', async () => {
    const m = await mountPower();
    await m.selectCard(2);
    await pad(m.fake, 'a');
    expect(query('.vt-modal-panel')?.textContent).toContain('Перезагрузить компьютер?');
    expect(m.log).toEqual([]);
    await pad(m.fake, 'a'); // the confirm button has the focus
    await settle();
    expect(m.log).toEqual(['arm', 'reboot', 'close']);
  });

  it('a declined reboot calls nothing', async () => {
    const m = await mountPower();
    await m.selectCard(2);
    await pad(m.fake, 'a');
    await pad(m.fake, 'b');
    await settle();
    expect(m.log).toEqual([]);
    expect(query('.vt-modal-panel')).toBeNull();
  });

  it('a failed lock keeps the menu open with its toast', async () => {
    const m = await mountPower({
      LockWorkstation: () => {
        throw new Error('no session bus');
      },
    });
    await press('Enter');
    expect(m.log).toEqual(['arm']);
    expect(m.toasts).toEqual(['Lock: no session bus']);
    expect(m.onClose).not.toHaveBeenCalled();
    expect(query('[data-testid="power-menu"]')).not.toBeNull();
  });

  it('moves are clamped and throttled: two rights within 100 ms move once', async () => {
    const m = await mountPower();
    await nav(m.fake, 'right');
    await nav(m.fake, 'right');
    expect(query('[data-selected="true"]').getAttribute('data-card')).toBe('sleep');
    await nav(m.fake, 'left'); // within the gap still
    expect(query('[data-selected="true"]').getAttribute('data-card')).toBe('sleep');
    expect(m.played).toEqual(['move']);
  });
});

describe('update texts', () => {
  it.each([
    [undefined, '?'],
    [0, '?'],
    [1_572_864, '1.5'],
    [10 * 1024 * 1024, '10.0'],
  ])('size of %s bytes reads %s', (assetSize, text) => expect(sizeText({ assetSize })).toBe(text));

  it('cuts notes of 600 characters after 480 and shows none for blanks', () => {
    const long = 'x'.repeat(600);
    expect(notesText(long)).toBe('x'.repeat(480) + '…');
    expect(notesText(' \n\t ')).toBe('');
    expect(notesText('  short\nline  ')).toBe('short\nline');
  });
});

describe('console update dialog', () => {
  const info = { available: true, latestVersion: 'v0.20.0', currentVersion: 'v0.19.11', releaseNotes: '   ' };

  async function mountUpdate(apply: () => unknown) {
    vi.useFakeTimers();
    const fake = createFakeBridge({
      GetControllerKind: () => '',
      ApplyUpdate: apply,
      RestartApp: () => null,
      SkipUpdate: () => {
        throw new Error('settings read-only');
      },
    });
    const toasts: string[] = [];
    fake.on('toast', (p: any) => toasts.push(p.message));
    const onDismiss = vi.fn();
    await mountInStores(view.el, fake, <ConsoleUpdateDialog info={info} onDismiss={onDismiss} play={() => {}} />);
    return { fake, toasts, onDismiss };
  }

  it('shows "?" without a size, no notes box for blank notes', async () => {
    await mountUpdate(() => null);
    expect(query('[data-testid="update-version"]').textContent).toContain('текущая v0.19.11 · ~? MB');
    expect(query('[data-card="apply"]').textContent).toContain('Скачать v0.20.0 (~? MB)');
    expect(query('[data-testid="update-notes"]')).toBeNull();
  });

  it('ignores B while downloading; after a failure B dismisses', async () => {
    const call = deferred();
    const m = await mountUpdate(() => call.promise);
    await pad(m.fake, 'a');
    expect(query('[data-card="apply"]').textContent).toContain('Качаю…');
    await pad(m.fake, 'b');
    await press('Escape');
    expect(m.onDismiss).not.toHaveBeenCalled();
    await act(async () => call.reject(new Error('checksum mismatch')));
    await settle();
    expect(query('[data-testid="update-error"]').textContent).toBe('checksum mismatch');
    expect(m.toasts).toEqual(['Не удалось обновить: checksum mismatch']);
    await pad(m.fake, 'b');
    expect(m.onDismiss).toHaveBeenCalledTimes(1);
  });

  it('restarts 2 s after success, and a second apply does nothing', async () => {
    const m = await mountUpdate(() => null);
    await pad(m.fake, 'a');
    expect(query('[data-card="apply"]').textContent).toContain('✓ Готово');
    expect(m.toasts).toEqual(['Установлена v0.20.0. Перезапуск через 2 сек…']);
    await pad(m.fake, 'a');
    expect(m.fake.callsOf('ApplyUpdate')).toHaveLength(1);
    await act(async () => void vi.advanceTimersByTime(restartDelayMs - 1));
    expect(m.fake.callsOf('RestartApp')).toHaveLength(0);
    await act(async () => void vi.advanceTimersByTime(1));
    expect(m.fake.callsOf('RestartApp')).toHaveLength(1);
  });

  it('skip dismisses even when the call fails', async () => {
    const m = await mountUpdate(() => null);
    await act(async () => query<HTMLButtonElement>('[data-card="skip"]').click());
    await settle();
    expect(m.fake.callsOf('SkipUpdate')).toEqual([['v0.20.0']]);
    expect(m.onDismiss).toHaveBeenCalledTimes(1);
  });
});
