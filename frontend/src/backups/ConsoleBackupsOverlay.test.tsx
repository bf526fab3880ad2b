// @vitest-environment happy-dom
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { GameView } from '../records';
import { createPageStores, StoresContext } from '../stores/page';
import { createFakeBridge, flush, type Handler } from '../testing/fakeBridge';
import { choiceDialogClosed, choiceDialogOpened } from '../dialogs/openCount';
import { languageStore, setLanguage } from '../i18n/language';
import { ConsoleBackupsOverlay } from './ConsoleBackupsOverlay';

let container: HTMLElement;
beforeEach(() => {
  container = document.createElement('div');
  document.body.appendChild(container);
});
const startLanguage = languageStore.get();
afterEach(() => {
  render(null, container);
  document.body.innerHTML = '';
  setLanguage(startLanguage);
});

const games: GameView[] = [
  {
    game: { id: 'g1', name: 'Hades' },
    snapshots: [
      { id: 's1', archivePath: 'C:\\B\\old.zip', createdAt: 100, trigger: 'manual' },
      { id: 's2', archivePath: 'C:\\B\\new.zip', createdAt: 300, trigger: 'auto' },
    ],
  },
];

async function mount(handlers: Record<string, Handler> = {}) {
  const fake = createFakeBridge({ GetControllerKind: () => '', ...handlers });
  const played: string[] = [];
  const closed = vi.fn();
  let clock = 0;
  const toasts: { level: string; message: string }[] = [];
  fake.on('toast', (t) => toasts.push(t));
  await act(async () => {
    render(
      <StoresContext.Provider value={createPageStores(fake.App, fake.on)}>
        <ConsoleBackupsOverlay games={games} onClose={closed} play={(n) => played.push(n)} now={() => (clock += 150)} />
      </StoresContext.Provider>,
      container,
    );
  });
  await act(async () => void (await flush()));
  return { fake, played, closed, toasts };
}
const focused = () => container.querySelector('[data-vt-focused="true"]')?.getAttribute('data-row');
const emit = (fake: ReturnType<typeof createFakeBridge>, name: string, payload: unknown) =>
  act(async () => {
    fake.emit(name, payload);
    await flush();
  });

describe('console backups overlay', () => {
  it('walks the snapshots newest first and stays silent past the last row', async () => {
    const { fake, played } = await mount();
    expect(focused()).toBe('0');
    expect(container.querySelector('[data-row="0"]')?.textContent).toContain('new.zip');
    await emit(fake, 'controller:nav', { dir: 'down' });
    await emit(fake, 'controller:nav', { dir: 'right' });
    expect([focused(), played]).toEqual(['1', ['move']]);
  });

  it('writes the snapshot dates in the interface language', async () => {
    setLanguage('ru');
    await mount();
    const when = container.querySelector('[data-row="0"] span:nth-child(2)')?.textContent ?? '';
    expect(when).toMatch(/^\d\d\.\d\d\.1970, \d\d:\d\d:\d\d$/);
  });

  it('opens the archive in the file explorer and toasts a failure with its text', async () => {
    const { fake, played, toasts } = await mount({
      ShowItemInFolder: () => {
        throw new Error('нет такого пути');
      },
    });
    await emit(fake, 'controller:button', { button: 'a' });
    expect(fake.callsOf('ShowItemInFolder')).toEqual([['C:\\B\\new.zip']]);
    expect(played).toEqual(['select']);
    expect(toasts.at(-1)).toEqual({ level: 'error', message: 'Открыть папку: нет такого пути' });
  });

  it.each([
    ['B', (f: ReturnType<typeof createFakeBridge>) => emit(f, 'controller:button', { button: 'b' })],
    ['Escape', () => act(async () => void window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })))],
  ])('%s closes with the back sound', async (_n, press) => {
    const { fake, played, closed } = await mount();
    await press(fake);
    expect([closed.mock.calls.length, played]).toEqual([1, ['back']]);
  });

  it('leaves the pad and the keys to an open choice dialog', async () => {
    const { fake, played, closed } = await mount({ ShowItemInFolder: () => null });
    choiceDialogOpened();
    try {
      await emit(fake, 'controller:button', { button: 'a' });
      await emit(fake, 'controller:nav', { dir: 'down' });
      await act(async () => void window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })));
    } finally {
      choiceDialogClosed();
    }
    expect([fake.callsOf('ShowItemInFolder'), focused(), played, closed.mock.calls.length]).toEqual([[], '0', [], 0]);
  });
});
