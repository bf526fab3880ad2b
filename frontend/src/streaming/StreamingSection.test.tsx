// @vitest-environment happy-dom
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createFakeBridge, type FakeBridge, type Handler } from '../testing/fakeBridge';
import { clickOn, mountInStores, query, settle, testContainer } from '../testing/mountPage';
import type { StreamingStatus } from './model';
import { pendingPollMs, StreamingSection } from './StreamingSection';

const view = testContainer();
afterEach(() => {
  vi.useRealTimers();
});

const ready: StreamingStatus = {
  installed: true,
  version: '0.23.1',
  hasCreds: true,
  serviceRunning: true,
  managed: 3,
  appsPath: 'C:\\apps.json',
};

async function mount(handlers: Record<string, Handler>, status: StreamingStatus | null = ready) {
  const fake = createFakeBridge({
    GetStreamingStatus: () => status,
    GetShellModeStatus: () => ({ runningAsShell: false }),
    SunshineClients: () => [],
    GetSunshineGamepad: () => null,
    SunshinePendingPairings: () => [],
    ...handlers,
  });
  await mountInStores(view.el, fake, <StreamingSection />);
  return fake;
}
const $ = query;
const click = clickOn;
const confirmYes = () => click('.vt-modal-footer .btn-primary, .vt-modal-footer .btn-danger');

describe('streaming section', () => {
  it('keeps only four digits of a typed PIN and holds the keypad at four', async () => {
    await mount({ SunshinePendingPairings: () => [{ id: 'r1', name: 'TV', address: '10.0.0.9' }] });
    expect($('[data-testid="sunshine-request"]').textContent).toBe(
      '📺 TV (10.0.0.9) хочет подключиться — введи PIN с его экрана',
    );
    const field = $<HTMLInputElement>('[data-testid="sunshine-pin"]');
    await act(async () => {
      field.value = '12a3b45';
      field.dispatchEvent(new Event('input', { bubbles: true }));
    });
    expect(field.value).toBe('1234');
    expect($<HTMLButtonElement>('[data-key="5"]').disabled).toBe(true);
    expect($<HTMLButtonElement>('[data-key="back"]').disabled).toBe(false);
    expect($<HTMLInputElement>('[data-testid="sunshine-device-name"]').value).toBe('TV');
    await click('[data-key="back"]');
    await click('[data-key="7"]');
    expect($<HTMLInputElement>('[data-testid="sunshine-pin"]').value).toBe('1237');
  });

  it('a request that vanishes from the poll while pairing stays until the call answers', async () => {
    vi.useFakeTimers();
    let list = [{ id: 'r1', name: 'TV' }];
    let answer!: () => void;
    const fake = await mount({
      SunshinePendingPairings: () => list,
      SunshinePair: () => new Promise<void>((r) => (answer = r)),
    });
    for (const d of ['4', '2', '4', '2']) await click(`[data-key="${d}"]`);
    await click('[data-testid="sunshine-pair"]');
    expect(fake.callsOf('SunshinePair')).toEqual([['r1', '4242', 'TV']]);
    list = [];
    await act(async () => void vi.advanceTimersByTime(pendingPollMs));
    await settle();
    expect($('[data-testid="sunshine-request"]').textContent).toContain('TV');
    expect($('[data-testid="sunshine-pair"]').textContent).toBe('Жду Moonlight…');
    await act(async () => answer());
    await settle();
    expect(fake.callsOf('Toast')).toEqual([['success', 'Устройство подключено ✅']]);
    expect($('[data-testid="sunshine-request"]')).toBeNull();
  });

  it('polls the pending requests while ready and stops when ready ends and on unmount', async () => {
    vi.useFakeTimers();
    const fake = await mount({});
    const polls = () => fake.callsOf('SunshinePendingPairings').length;
    expect(polls()).toBe(1);
    await act(async () => void vi.advanceTimersByTime(pendingPollMs * 2));
    expect(polls()).toBe(3);
    await act(async () => fake.emit('sunshine:status', { ...ready, serviceRunning: false }));
    await settle();
    await act(async () => void vi.advanceTimersByTime(pendingPollMs * 3));
    expect(polls()).toBe(3);
    await act(async () => fake.emit('sunshine:status', ready));
    await settle();
    expect(polls()).toBe(4);
    render(null, view.el);
    await act(async () => void vi.advanceTimersByTime(pendingPollMs * 3));
    expect(polls()).toBe(4);
  });

  it('a job shows its lines, cannot be closed while it runs, and ends with its outcome', async () => {
    let fail!: (e: Error) => void;
    const fake: FakeBridge = await mount({ SunshineRestart: () => new Promise((_r, j) => (fail = j)) });
    await click('[data-testid="sunshine-restart"]');
    await confirmYes();
    expect(fake.callsOf('SunshineRestart')).toEqual([[]]);
    await act(async () => fake.emit('sunshine:progress', 'останавливаю службу'));
    await act(async () => fake.emit('sunshine:progress', 'ВНИМАНИЕ: процесс завис'));
    const close = $<HTMLButtonElement>('[data-testid="job-close"]');
    expect([close.disabled, close.textContent]).toEqual([true, 'Выполняется…']);
    await act(async () => void window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })));
    expect($('[data-testid="job-log"]')).not.toBeNull();
    await act(async () => fail(new Error('служба не отвечает')));
    await settle();
    const rows = [...document.querySelectorAll('[data-testid="job-log"] > div')].map((d) => [
      d.className,
      d.textContent,
    ]);
    expect(rows).toEqual([
      ['job-line-plain', 'Запускаю…'],
      ['job-line-plain', 'останавливаю службу'],
      ['job-line-error', 'ВНИМАНИЕ: процесс завис'],
      ['job-line-error', 'ОШИБКА: служба не отвечает'],
      ['job-line-error', '❌ Не удалось. См. лог выше.'],
    ]);
    expect($<HTMLButtonElement>('[data-testid="job-close"]').textContent).toBe('Закрыть');
    await click('[data-testid="job-close"]');
    expect($('[data-testid="job-log"]')).toBeNull();
  });

  it('shows the login only on request and never logs it', async () => {
    const log = vi.spyOn(console, 'log');
    const err = vi.spyOn(console, 'error');
    await mount({ SunshineRevealCredentials: () => ({ user: 'sun', pass: 's3cret-pw' }) });
    expect(view.el.textContent).not.toContain('s3cret-pw');
    await click('[data-testid="sunshine-reveal"]');
    expect($('[data-testid="sunshine-login"]').textContent).toBe('Логин веб-панели: sun / s3cret-pw');
    const logged = [...log.mock.calls, ...err.mock.calls].flat().map(String).join(' ');
    expect(logged).not.toContain('s3cret-pw');
    expect(JSON.stringify({ ...localStorage })).not.toContain('s3cret-pw');
  });

  it.each([
    [
      'https://github.com/LizardByte/Sunshine/releases/tag/v0.24',
      [['https://github.com/LizardByte/Sunshine/releases/tag/v0.24']],
    ],
    ['file:///etc/passwd', []],
  ])('the release page %j opens only as an https address', async (releaseUrl, opened) => {
    const fake = await mount({ OpenURL: () => null }, { ...ready, updateAvailable: true, latest: '0.24', releaseUrl });
    await click('[data-testid="sunshine-release"]');
    expect(fake.callsOf('OpenURL')).toEqual(opened);
  });

  it('with an update and no release page there is no "what is new" button', async () => {
    await mount({}, { ...ready, updateAvailable: true, latest: '0.24' });
    expect($('[data-testid="sunshine-update"]').textContent).toContain('⬆️ Доступен Sunshine 0.24 (сейчас 0.23.1)');
    expect($('[data-testid="sunshine-release"]')).toBeNull();
  });
});
