// @vitest-environment happy-dom
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPageStores, StoresContext } from '../stores/page';
import { createFakeBridge, flush } from '../testing/fakeBridge';
import { choiceDialogClosed, choiceDialogOpened } from '../dialogs/openCount';
import { ConsoleStoresOverlay } from './ConsoleStoresOverlay';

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

// Eight cards: one installed (first in order), seven owned only.
const cards = [
  { game: { id: 'inst', name: 'Zeta' }, anyInstalled: true, installations: [{ id: 'i9', source: 'steam' }] },
  ...'abcdefg'.split('').map((l) => ({ game: { id: l, name: `Game ${l}` }, anyInstalled: false })),
];

async function mount() {
  const fake = createFakeBridge({
    GetControllerKind: () => '',
    GetAggregatedLibrary: () => cards,
    ListStoreAccounts: () => [],
    GetStoreClients: () => [],
  });
  const played: string[] = [];
  const launched = vi.fn();
  const toasts: { message: string }[] = [];
  fake.on('toast', (t) => toasts.push(t));
  let clock = 0;
  await act(async () => {
    render(
      <StoresContext.Provider value={createPageStores(fake.App, fake.on)}>
        <ConsoleStoresOverlay
          onClose={() => {}}
          onLaunch={launched}
          play={(n) => played.push(n)}
          now={() => (clock += 100)}
        />
      </StoresContext.Provider>,
      container,
    );
  });
  await act(async () => void (await flush(10)));
  const press = (button: string) => act(async () => void fake.emit('controller:button', { button }));
  const nav = (dir: string) => act(async () => void fake.emit('controller:nav', { dir }));
  return { fake, played, launched, toasts, press, nav };
}
const focusedId = () => container.querySelector('[data-vt-focused="true"] [data-game]')?.getAttribute('data-game');

describe('console store library', () => {
  it('launches the installed card and refuses an owned one with the toast', async () => {
    const { press, nav, launched, toasts } = await mount();
    expect(container.querySelector('[data-testid="stores-summary"]')?.textContent).toBe('8 игр · установлено: 1');
    await press('a');
    expect(launched.mock.calls).toEqual([['inst', 'i9']]);
    await nav('right');
    await press('a');
    expect(launched).toHaveBeenCalledTimes(1);
    expect(toasts.at(-1)?.message).toBe('Игра не установлена — открой её в магазине');
  });

  it('RB raises the rating and the focus follows the card; at 5 nothing changes and no sound plays', async () => {
    const { press, nav, played } = await mount();
    await nav('down');
    expect(focusedId()).toBe('f');
    played.length = 0;
    await press('rb');
    expect(focusedId()).toBe('f');
    expect(container.querySelector('[data-index="0"] [data-game]')?.getAttribute('data-game')).toBe('f');
    for (let i = 0; i < 4; i++) await press('rb');
    expect(JSON.parse(localStorage.getItem('vt:libraryRatings')!)).toEqual({ f: 5 });
    played.length = 0;
    await press('rb');
    expect(played).toEqual([]);
  });

  it('down past the end of the grid goes to the last card', async () => {
    const { nav } = await mount();
    await nav('right');
    await nav('right');
    await nav('down');
    expect(focusedId()).toBe('g');
  });

  it('does not launch again with the A that answers a choice dialog', async () => {
    const { press, launched } = await mount();
    choiceDialogOpened();
    try {
      await press('a');
    } finally {
      choiceDialogClosed();
    }
    expect(launched).not.toHaveBeenCalled();
    await press('a');
    expect(launched).toHaveBeenCalledTimes(1);
  });
});
