// @vitest-environment happy-dom
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { GameView } from '../records';
import { createPageStores, StoresContext } from '../stores/page';
import { createFakeBridge, flush, type Handler } from '../testing/fakeBridge';
import { BackupsPage } from './BackupsPage';

let container: HTMLElement;
beforeEach(() => {
  container = document.createElement('div');
  document.body.appendChild(container);
});
afterEach(() => {
  render(null, container);
  document.body.innerHTML = '';
});

const games: GameView[] = [
  {
    game: { id: 'g1', name: 'Hades' },
    snapshots: [
      {
        id: 's1',
        archivePath: 'C:\\B\\h1.zip',
        createdAt: 100,
        trigger: 'manual',
        fileCount: 3,
        compressedBytes: 2048,
      },
      {
        id: 's2',
        archivePath: 'C:\\B\\h2.zip',
        createdAt: 300,
        trigger: 'preRestore',
        fileCount: 1,
        compressedBytes: 10,
      },
    ],
  },
  { game: { id: 'g2', name: 'Celeste' }, snapshots: null },
];
const switchBackup = {
  title: 'Zelda',
  profile: 'Anna',
  createdAt: 200,
  fileCount: 7,
  sizeOnDisk: 4096,
  archivePath: 'C:\\B\\.switch\\z.zip',
};

async function mount(view: GameView[], handlers: Record<string, Handler>) {
  const fake = createFakeBridge(handlers);
  await act(async () => {
    render(
      <StoresContext.Provider value={createPageStores(fake.App, fake.on)}>
        <BackupsPage games={view} />
      </StoresContext.Provider>,
      container,
    );
  });
  await act(async () => void (await flush(10)));
}

const rowTexts = () =>
  [...container.querySelectorAll('tbody tr')].map((tr) => [...tr.querySelectorAll('td')].map((td) => td.textContent));
const buttons = () => [...container.querySelectorAll('[data-filter]')].map((b) => b.textContent);
const pick = (key: string) =>
  act(async () => (container.querySelector(`[data-filter="${key}"]`) as HTMLElement).click());

describe('backups page', () => {
  it('lists PC snapshots and Switch backups newest first with their source and size', async () => {
    await mount(games, { ListSwitchBackups: () => [switchBackup] });
    expect(buttons()).toEqual(['Все (3)', 'Windows (2)', 'Switch (1)']);
    expect(rowTexts().map((r) => [r[0], r[2], r[3], r[4]])).toEqual([
      ['Windows Hades', 'перед восстановлением', '1', '10 B'],
      ['Switch Zelda', 'профиль Anna', '7', '4.0 KB'],
      ['Windows Hades', 'вручную', '3', '2.0 KB'],
    ]);
    await pick('switch');
    expect(rowTexts().map((r) => r[0])).toEqual(['Switch Zelda']);
  });

  it('with only Switch backups, the Windows filter is empty while the counts stay', async () => {
    await mount([], { ListSwitchBackups: () => [switchBackup] });
    await pick('windows');
    expect(container.querySelector('.empty-state')?.textContent).toBe('Снэпшотов пока нет.');
    expect(buttons()).toEqual(['Все (1)', 'Windows (0)', 'Switch (1)']);
  });

  it.each([
    ['a rejection', () => Promise.reject(new Error('MTP'))],
    ['a null answer', () => null],
  ])('after %s shows the PC snapshots only', async (_n, handler) => {
    await mount(games, { ListSwitchBackups: handler });
    expect(buttons()).toEqual(['Все (2)', 'Windows (2)', 'Switch (0)']);
  });
});
