// @vitest-environment happy-dom
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createFakeBridge } from '../testing/fakeBridge';
import { clickOn, mountInStores, query, testContainer } from '../testing/mountPage';
import type { StreamingStatus } from './model';
import { StreamingUpdateBanner } from './StreamingUpdateBanner';

const view = testContainer();

beforeEach(() => localStorage.clear());
afterEach(() => vi.restoreAllMocks());

const status = (latest: string, updateAvailable = true): StreamingStatus => ({
  installed: true,
  version: '0.23.1',
  latest,
  updateAvailable,
});

async function mount(first: StreamingStatus | null) {
  const fake = createFakeBridge({ GetStreamingStatus: () => first });
  const openSettings = vi.fn();
  await mountInStores(view.el, fake, <StreamingUpdateBanner openSettings={openSettings} />);
  return { fake, openSettings };
}
const banner = () => query('[data-testid="streaming-banner"]');

describe('streaming-host update banner', () => {
  it('shows a newer host release and opens the settings page', async () => {
    const { openSettings } = await mount(status('2025.118.1'));
    expect(banner().textContent).toContain('📡 Доступен Sunshine 2025.118.1 (сейчас 0.23.1)');
    await clickOn('[data-action="open-settings"]');
    expect(openSettings).toHaveBeenCalledTimes(1);
  });

  it.each<[string, StreamingStatus | null]>([
    ['no status', null],
    ['no update', status('0.23.1', false)],
  ])('stays hidden with %s', async (_what, first) => {
    await mount(first);
    expect(banner()).toBeNull();
  });

  it('closing keeps the version dismissed; a newer one shows again', async () => {
    const { fake } = await mount(status('2025.118.1'));
    await clickOn('[data-action="close"]');
    expect(banner()).toBeNull();
    expect(localStorage.getItem('vt:sunshineDismissed')).toBe('2025.118.1');
    await act(async () => fake.emit('sunshine:status', status('2025.118.1')));
    expect(banner()).toBeNull();
    await act(async () => fake.emit('sunshine:status', status('2025.200.0')));
    expect(banner().textContent).toContain('2025.200.0');
  });

  it('with storage refusing, a closed banner stays closed for this page only', async () => {
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('QuotaExceededError');
    });
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('SecurityError');
    });
    const { fake } = await mount(status('2025.118.1'));
    await clickOn('[data-action="close"]');
    expect(banner()).toBeNull();
    await act(async () => fake.emit('sunshine:status', status('2025.118.1')));
    expect(banner()).toBeNull();
  });
});
