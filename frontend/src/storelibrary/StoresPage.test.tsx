// @vitest-environment happy-dom
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPageStores, StoresContext } from '../stores/page';
import { createFakeBridge, flush, type Handler } from '../testing/fakeBridge';
import { refreshOutcome, StoreCard, StoresPage } from './StoresPage';

let container: HTMLElement;
beforeEach(() => {
  container = document.createElement('div');
  document.body.appendChild(container);
  localStorage.clear();
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  render(null, container);
  document.body.innerHTML = '';
  vi.restoreAllMocks();
});

const cards = [
  { game: { id: 'a', name: 'Alpha' }, anyInstalled: false },
  {
    game: { id: 'b', name: 'Beta' },
    anyInstalled: true,
    ownership: [{ store: 'steam', accountName: 'anna', installed: true }],
  },
];

async function mount(handlers: Record<string, Handler>) {
  const fake = createFakeBridge({
    GetAggregatedLibrary: () => cards,
    ListStoreAccounts: () => [],
    GetStoreClients: () => [],
    GetStoreLoginInfo: () => ({ hint: 'войди и скопируй код' }),
    ...handlers,
  });
  const toasts: { level: string; message: string }[] = [];
  fake.on('toast', (t) => toasts.push(t));
  await act(async () => {
    render(
      <StoresContext.Provider value={createPageStores(fake.App, fake.on)}>
        <StoresPage />
      </StoresContext.Provider>,
      container,
    );
  });
  await settle();
  return { fake, toasts };
}
const settle = () => act(async () => void (await flush(10)));
const q = <T extends Element = HTMLElement>(sel: string) => document.querySelector<T>(sel);
const click = async (sel: string) => {
  const el = q(sel);
  if (!el) throw new Error(`nothing matches ${sel}`);
  await act(async () => el.click());
  await settle();
};
const order = () => [...document.querySelectorAll('[data-game]')].map((c) => c.getAttribute('data-game'));
const input = async (sel: string, value: string) => {
  const el = q<HTMLInputElement>(sel)!;
  await act(async () => {
    el.value = value;
    el.dispatchEvent(new Event('input'));
  });
};

describe('stores page', () => {
  it('rating a card 5 moves it first; its fifth star again clears the rating', async () => {
    await mount({});
    expect(order()).toEqual(['b', 'a']);
    await click('[data-game="a"] [data-star="5"]');
    expect(order()).toEqual(['a', 'b']);
    expect(JSON.parse(localStorage.getItem('vt:libraryRatings')!)).toEqual({ a: 5 });
    await click('[data-game="a"] [data-star="5"]');
    expect(order()).toEqual(['b', 'a']);
    expect(JSON.parse(localStorage.getItem('vt:libraryRatings')!)).toEqual({});
  });

  it('links a Steam account by id with trimmed fields, empties the id and keeps the key', async () => {
    const { fake, toasts } = await mount({ AddStoreAccount: () => null });
    await click('[data-store="steam"]');
    await input('[data-field="key"]', ' KEY ');
    await input('[data-field="steam-id"]', ' 7656 ');
    await click('[data-testid="store-window"] [data-action="add"]');
    expect(fake.callsOf('AddStoreAccount')).toEqual([['steam', 'KEY', '7656', '']]);
    expect(toasts.at(-1)).toEqual({ level: 'success', message: 'Аккаунт подключён — тяну библиотеку…' });
    expect(q<HTMLInputElement>('[data-field="steam-id"]')!.value).toBe('');
    expect(q<HTMLInputElement>('[data-field="key"]')!.value).toBe(' KEY ');
    expect(fake.callsOf('GetAggregatedLibrary')).toHaveLength(2);
  });

  it('shows the login hint for GOG and a refused code with its text', async () => {
    const { toasts } = await mount({
      AddStoreAccount: () => {
        throw new Error('code expired');
      },
    });
    await click('[data-store="gog"]');
    expect(q('[data-testid="connect-code"]')?.textContent).toContain('войди и скопируй код');
    expect(q<HTMLButtonElement>('[data-testid="connect-code"] [data-action="add"]')!.disabled).toBe(true);
    await input('[data-field="code"]', 'abc');
    await click('[data-testid="connect-code"] [data-action="add"]');
    expect(toasts.at(-1)).toEqual({ level: 'error', message: 'Не удалось подключить: code expired' });
  });

  it('reloads the accounts and the library on the store events', async () => {
    const { fake } = await mount({});
    await act(async () => fake.emit('stores:sync-done', {}));
    await act(async () => fake.emit('stores:account-done', {}));
    await settle();
    expect([fake.callsOf('ListStoreAccounts').length, fake.callsOf('GetAggregatedLibrary').length]).toEqual([3, 2]);
  });
});

describe('store card', () => {
  // A card without a picture shows the dark placeholder and its name once, at
  // the bottom; the placeholder carries no second copy of it.
  it.each([
    ['no picture at all', { game: { id: 'g', name: 'Stardew Valley' } }, false],
    [
      'a picture that fails to load',
      { game: { id: 'g', name: 'Stardew Valley' }, imageUrl: 'http://127.0.0.1:1/x.jpg' },
      true,
    ],
  ])('with %s shows the name once over the placeholder', async (_, card, fails) => {
    await act(async () => render(<StoreCard card={card} onClick={() => {}} rating={0} onRate={() => {}} />, container));
    if (fails) await act(async () => void q('img')!.dispatchEvent(new Event('error')));
    expect(q('img')).toBeNull();
    expect(q('[data-testid="card-placeholder"]')!.textContent).toBe('');
    expect(q('[data-game="g"]')!.textContent!.split('Stardew Valley')).toHaveLength(2);
  });
});

describe('the end of a refresh of every library', () => {
  it.each([
    [
      'all refreshed',
      [{ id: 'a', store: 'steam', displayName: 'Ада', lastSyncAt: 5 }],
      ['success', 'Библиотеки обновлены'],
    ],
    [
      'offline',
      [
        { id: 'a', store: 'steam', displayName: 'Ада', lastSyncError: 'connect: Network is unreachable' },
        { id: 'b', store: 'gog', lastSyncError: 'timeout', enabled: false },
        { id: 'c', store: 'epic', lastSyncError: 'timeout' },
      ],
      ['error', 'Не удалось обновить библиотеки — Ада: connect: Network is unreachable; epic: timeout'],
    ],
  ] as const)('%s', (_name, accounts, want) => {
    expect(refreshOutcome([...accounts])).toEqual(want);
  });
});
