// @vitest-environment happy-dom
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { createPageStores, StoresContext } from '../stores/page';
import { createFakeBridge, flush } from '../testing/fakeBridge';
import { ConsoleStorageOverlay } from './ConsoleStorageOverlay';
import type { StorageItem } from './model';

let container: HTMLElement;
beforeEach(() => {
  container = document.createElement('div');
  document.body.appendChild(container);
  localStorage.clear();
});
afterEach(() => {
  render(null, container);
  document.body.innerHTML = '';
});

const item = (id: string, extra: Partial<StorageItem> = {}): StorageItem => ({
  installationId: id,
  gameId: id,
  gameName: id,
  source: 'standalone',
  group: 'standalone',
  drive: 'C:',
  sizeBytes: 10,
  sizeKnown: true,
  methods: ['delete'],
  ...extra,
});

async function mount(items: StorageItem[]) {
  const fake = createFakeBridge({
    GetControllerKind: () => '',
    GetStorageOverview: () => ({
      drives: [
        { letter: 'C:', totalBytes: 100, freeBytes: 50 },
        { letter: 'D:', totalBytes: 100, freeBytes: 50 },
      ],
      items,
    }),
  });
  const toasts: { message: string }[] = [];
  fake.on('toast', (t) => toasts.push(t));
  let clock = 0;
  await act(async () => {
    render(
      <StoresContext.Provider value={createPageStores(fake.App, fake.on)}>
        <ConsoleStorageOverlay onClose={() => {}} play={() => {}} now={() => (clock += 150)} />
      </StoresContext.Provider>,
      container,
    );
  });
  await act(async () => void (await flush(10)));
  const nav = (dir: string) => act(async () => void fake.emit('controller:nav', { dir }));
  const press = (button: string) => act(async () => void (fake.emit('controller:button', { button }), await flush(10)));
  return { nav, press, toasts };
}
const focus = () => {
  const el = container.querySelector('[data-vt-focused="true"]');
  return (
    el?.getAttribute('data-row') ??
    (el?.hasAttribute('data-chip') ? `chip${el.getAttribute('data-chip')}` : el ? 'drive' : null)
  );
};

describe('console storage overlay', () => {
  // Tab (and Shift+Tab) walk every drive, chip and row and go round inside
  // the overlay; the browser's own Tab never takes the focus behind it.
  it('Tab walks every place of the overlay and stays in it', async () => {
    await mount([item('big', { sizeBytes: 20 }), item('small')]);
    const tab = async (shiftKey = false) => {
      const e = new KeyboardEvent('keydown', { key: 'Tab', shiftKey, bubbles: true, cancelable: true });
      await act(async () => void window.dispatchEvent(e));
      expect(e.defaultPrevented).toBe(true);
    };
    const seen: (string | null)[] = [];
    for (let i = 0; i < 11; i++) {
      await tab();
      seen.push(focus());
    }
    expect(seen).toEqual([
      'small',
      'drive',
      'drive',
      'chip0',
      'chip1',
      'chip2',
      'chip3',
      'chip4',
      'chip5',
      'big',
      'small',
    ]);
    await tab(true);
    expect(focus()).toBe('big');
    await tab(true);
    expect(focus()).toBe('chip5');
    expect(container.querySelector('[data-testid="console-storage"]')?.contains(document.activeElement)).toBe(true);
  });

  it('goes up from the first row to the chips, then to the drives, and down back to the chips', async () => {
    const { nav } = await mount([item('big', { sizeBytes: 20 }), item('small')]);
    expect(focus()).toBe('big');
    await nav('down');
    expect(focus()).toBe('small');
    await nav('up');
    await nav('up');
    expect(focus()).toBe('chip0');
    await nav('up');
    expect(focus()).toBe('drive');
    await nav('down');
    expect(focus()).toBe('chip0');
  });

  it('answers A on a running game with the toast and opens nothing; on a removable one opens the dialog', async () => {
    const { press, nav, toasts } = await mount([item('run', { running: true, sizeBytes: 20 }), item('free')]);
    await press('a');
    expect(toasts.at(-1)?.message).toBe('Игра запущена — сначала закройте её.');
    expect(document.querySelector('[data-testid="console-remove"]')).toBeNull();
    await nav('down');
    await press('a');
    expect(document.querySelector('[data-testid="console-remove"] h2')?.textContent).toBe('Удалить «free»?');
  });

  it('A on a filter chip advances it and keeps it in browser storage', async () => {
    const { press, nav } = await mount([item('a')]);
    await nav('up');
    await press('a');
    expect(container.querySelector('[data-chip="0"]')?.textContent).toBe('Ни разу не запускалась ⟳');
    expect(JSON.parse(localStorage.getItem('vt:storagePrefs')!).lastPlayed).toBe('never');
  });

  it('shows the cover of a row, else its icon; a drive card click filters the list and clears again', async () => {
    await mount([item('a', { coverPath: 'a.jpg', iconPath: 'a.ico' }), item('b', { drive: 'D:', iconPath: 'b.png' })]);
    const thumb = (id: string) => container.querySelector(`[data-row="${id}"] .storage-thumb img`)?.getAttribute('src');
    expect([thumb('a'), thumb('b')]).toEqual(['/covers/a.jpg', '/covers/b.png']);
    const drive = () => container.querySelector<HTMLElement>('[data-drive="D:"]')!;
    const rows = () => [...container.querySelectorAll('[data-row]')].map((r) => r.getAttribute('data-row'));
    await act(async () => drive().click());
    expect(rows()).toEqual(['b']);
    await act(async () => drive().click());
    expect(rows()).toEqual(['a', 'b']);
  });
});
