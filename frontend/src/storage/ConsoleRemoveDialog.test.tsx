// @vitest-environment happy-dom
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPageStores, StoresContext } from '../stores/page';
import { createFakeBridge, flush, type Handler } from '../testing/fakeBridge';
import { ConsoleRemoveDialog, consoleActions } from './ConsoleRemoveDialog';
import type { StorageItem } from './model';

let container: HTMLElement;
beforeEach(() => {
  container = document.createElement('div');
  document.body.appendChild(container);
});
afterEach(() => {
  render(null, container);
  document.body.innerHTML = '';
});

const item = (extra: Partial<StorageItem> = {}): StorageItem => ({
  installationId: 'i1',
  gameId: 'g1',
  gameName: 'Hades',
  source: 'standalone',
  drive: 'D:',
  sizeBytes: 100,
  sizeKnown: true,
  methods: ['launcher', 'archive'],
  ...extra,
});

async function mount(it_: StorageItem, handlers: Record<string, Handler> = {}) {
  const fake = createFakeBridge({ GetControllerKind: () => '', ...handlers });
  const played: string[] = [];
  const closed = vi.fn();
  const done = vi.fn();
  let clock = 0;
  await act(async () => {
    render(
      <StoresContext.Provider value={createPageStores(fake.App, fake.on)}>
        <ConsoleRemoveDialog
          item={it_}
          archiveRoot="E:\\A"
          onClose={closed}
          onDone={done}
          play={(n) => played.push(n)}
          now={() => (clock += 150)}
        />
      </StoresContext.Provider>,
      container,
    );
  });
  await act(async () => void (await flush()));
  return { fake, played, closed, done };
}
const actions = () =>
  [...container.querySelectorAll('[data-console-action]')].map((b) => b.getAttribute('data-console-action'));
const focused = () => container.querySelector('[data-vt-focused="true"]')?.getAttribute('data-console-action');
const emit = (fake: ReturnType<typeof createFakeBridge>, name: string, payload: unknown) =>
  act(async () => {
    fake.emit(name, payload);
    await flush(10);
  });

describe('console removal dialog', () => {
  it.each([
    [['delete'], true, false, true, ['method', 'backup', 'cancel', 'confirm']],
    [['delete'], false, false, true, ['method', 'cancel', 'confirm']],
    [['delete'], true, true, true, ['stop']],
    [['delete'], true, true, false, []],
  ])('methods %j, saves %s, busy %s, stoppable %s', (methods, saves, busy, stoppable, want) => {
    expect(consoleActions(methods, saves, busy, stoppable).map((a) => a.kind)).toEqual(want);
  });

  it('starts on the default method, walks without wrapping and archives on confirm', async () => {
    const { fake, played, done } = await mount(item(), {
      RemoveGameInstall: () => ({ method: 'archive', freedBytes: 1 }),
    });
    expect(actions()).toEqual(['method:launcher', 'method:archive', 'cancel', 'confirm']);
    expect(focused()).toBe('method:archive');
    for (let i = 0; i < 3; i++) await emit(fake, 'controller:nav', { dir: 'down' });
    expect(focused()).toBe('confirm');
    expect(played).toEqual(['move', 'move']);
    await emit(fake, 'controller:button', { button: 'a' });
    expect(fake.callsOf('RemoveGameInstall')).toEqual([
      [{ installationId: 'i1', method: 'archive', backupSaves: false, confirmQuiet: false }],
    ]);
    expect(done).toHaveBeenCalledTimes(1);
  });

  it('closes with B and the back sound', async () => {
    const { fake, played, closed } = await mount(item());
    await emit(fake, 'controller:button', { button: 'b' });
    expect([closed.mock.calls.length, played]).toEqual([1, ['back']]);
  });

  it('lists the save folders under its saves heading', async () => {
    await mount(
      item({
        saveCount: 2,
        saveBytes: 2048,
        saves: [
          { path: 'C:\\Users\\me\\Saved Games\\Hades', sizeBytes: 1024, mtime: 200, insideInstall: false },
          { path: 'D:\\Games\\Hades\\save', sizeBytes: 1024, mtime: 100, insideInstall: true },
        ],
      }),
    );
    const heading = [...container.querySelectorAll('h4')].find((h) => h.textContent === 'Сейвы');
    const lines = [...container.querySelectorAll('[data-testid="console-saves"] .saves-line')].map(
      (l) => l.textContent,
    );
    expect(heading).toBeDefined();
    expect(lines).toHaveLength(2);
    expect(lines[0]).toContain('Saved Games');
    expect(lines[0]).toContain('новее всех');
    expect(lines[1]).toContain('удалится с игрой');
  });
});
