// @vitest-environment happy-dom
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { UpdateInfo } from '../records';
import { createFakeBridge, deferred, type Handler } from '../testing/fakeBridge';
import { clickOn, mountInStores, query, settle, testContainer } from '../testing/mountPage';
import { notesPreview, sizeText } from './banner';
import { UpdateBanner } from './UpdateBanner';

const view = testContainer();

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const offer: UpdateInfo = {
  available: true,
  currentVersion: 'v0.19.11',
  latestVersion: 'v0.20.0',
  releaseUrl: 'https://code.example/o/r/releases/tag/v0.20.0',
  releaseNotes: 'Подробности: https://code.example/o/r/releases/tag/v0.20.0',
  assetSize: 15 * 1024 * 1024 + 300 * 1024,
};

async function mount(handlers: Record<string, Handler>, info: UpdateInfo = offer) {
  const fake = createFakeBridge(handlers);
  const dismissed = vi.fn();
  await mountInStores(view.el, fake, <UpdateBanner info={info} onDismiss={dismissed} />);
  return { fake, dismissed };
}

const buttons = () =>
  ['apply-update', 'later', 'skip-version'].map((a) => query<HTMLButtonElement>(`[data-action="${a}"]`).disabled);

describe('update banner texts', () => {
  it.each<[string, string, string]>([
    ['exactly 240 characters', 'я'.repeat(240), 'я'.repeat(240)],
    ['241 characters', 'я'.repeat(241), 'я'.repeat(240) + '…'],
    ['short', 'Подробности', 'Подробности'],
  ])('notes: %s', (_what, notes, shown) => {
    expect(notesPreview(notes)).toBe(shown);
  });

  it.each<[unknown, string]>([
    [undefined, '?'],
    [0, '?'],
    [1024 * 1024, '1.0'],
    [15 * 1024 * 1024 + 300 * 1024, '15.3'],
  ])('size of %s bytes reads %s', (assetSize, text) => {
    expect(sizeText({ assetSize })).toBe(text);
  });

  it('shows the offer with its size, notes and release link through the system browser', async () => {
    const { fake } = await mount({ OpenURL: () => null }, { ...offer, assetSize: undefined });
    expect(query('[data-testid="update-banner"]').textContent).toContain('Доступно обновление: v0.20.0');
    expect(query('[data-testid="update-size"]').textContent).toBe('(текущая v0.19.11, ~? MB)');
    expect(query('[data-testid="update-notes"]').getAttribute('title')).toBe(offer.releaseNotes);
    await clickOn('[data-action="release-page"]');
    expect(fake.callsOf('OpenURL')).toEqual([[offer.releaseUrl]]);
  });
});

describe('update banner actions', () => {
  it('applies, shows the applied stage and restarts 2000 ms later', async () => {
    vi.useFakeTimers();
    const apply = deferred();
    const { fake } = await mount({ ApplyUpdate: () => apply.promise, RestartApp: () => null });
    await clickOn('[data-action="apply-update"]');
    expect(query('[data-action="apply-update"]').textContent).toBe('↻ Качаю…');
    expect(buttons()).toEqual([true, true, true]);
    await act(async () => apply.resolve(null));
    await settle();
    expect(query('[data-action="apply-update"]').textContent).toBe('✓ Применено');
    expect(fake.callsOf('Toast')).toEqual([['success', 'Установлена v0.20.0. Перезапуск через 2 сек…']]);
    await act(async () => void vi.advanceTimersByTime(1999));
    expect(fake.callsOf('RestartApp')).toEqual([]);
    await act(async () => void vi.advanceTimersByTime(1));
    expect(fake.callsOf('RestartApp')).toEqual([[]]);
    expect(buttons()).toEqual([true, true, true]);
  });

  it('a failed apply re-enables the buttons and shows the error in the strip and a toast', async () => {
    const { fake } = await mount({ ApplyUpdate: () => Promise.reject(new Error('checksum mismatch: want a got b')) });
    await clickOn('[data-action="apply-update"]');
    expect(buttons()).toEqual([false, false, false]);
    expect(query('[data-testid="update-error"]').textContent).toBe('checksum mismatch: want a got b');
    expect(fake.callsOf('Toast')).toEqual([['error', 'Не удалось обновить: checksum mismatch: want a got b']]);
    expect(fake.callsOf('RestartApp')).toEqual([]);
  });

  it.each<[string, Handler]>([
    ['skip succeeds', () => null],
    ['skip fails', () => Promise.reject(new Error('save settings: disk full'))],
  ])('skipping remembers the version and dismisses: %s', async (_what, skip) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const { fake, dismissed } = await mount({ SkipUpdate: skip });
    await clickOn('[data-action="skip-version"]');
    expect(fake.callsOf('SkipUpdate')).toEqual([['v0.20.0']]);
    expect(dismissed).toHaveBeenCalledTimes(1);
  });

  it('later only dismisses', async () => {
    const { fake, dismissed } = await mount({});
    await clickOn('[data-action="later"]');
    expect(dismissed).toHaveBeenCalledTimes(1);
    expect(fake.calls).toEqual([]);
  });
});
