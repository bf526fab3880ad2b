// @vitest-environment happy-dom
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { focusableIn } from '../controller/focusWalker';
import { choiceDialogClosed, choiceDialogOpened } from '../dialogs/openCount';
import { createFakeBridge, type FakeBridge } from '../testing/fakeBridge';
import { mountInStores, query, settle, testContainer } from '../testing/mountPage';
import { ConsoleSettingsOverlay, firstFocusDelayMs } from './ConsoleSettingsOverlay';

const view = testContainer();
afterEach(() => vi.useRealTimers());

const settings = { backupRoot: 'C:\\Backups', retentionKeepN: 20 };

async function mount(handlers: Parameters<typeof createFakeBridge>[0] = {}) {
  vi.useFakeTimers();
  const played: string[] = [];
  const closed = vi.fn();
  const monitor = vi.fn();
  const fake = createFakeBridge({
    GetConfig: () => settings,
    GetShellModeStatus: () => ({ registered: false, runningAsShell: true }),
    IsScanning: () => false,
    GetStreamingStatus: () => null,
    GetGamepadReport: () => null,
    PickFolder: () => '',
    ...handlers,
  });
  await mountInStores(
    view.el,
    fake,
    <ConsoleSettingsOverlay
      onClose={closed}
      sounds={{ play: (n) => played.push(n) }}
      onOpenMonitorPicker={monitor}
      onOpenAudioPicker={() => {}}
      onOpenBluetoothPicker={() => {}}
    />,
  );
  return { fake, played, closed, monitor };
}
const send = (fake: FakeBridge, name: string, payload: unknown) =>
  act(async () => {
    fake.emit(name, payload);
    await settle();
  });
const focused = () => document.querySelector<HTMLElement>('[data-vt-focused="true"]');
// Walks down from the focused control to the element `sel` with the pad.
async function walkTo(fake: FakeBridge, sel: string) {
  const list = focusableIn(query('.console-settings-area'));
  const target = list.indexOf(query(sel));
  const from = list.indexOf(focused()!);
  expect(target).toBeGreaterThan(from);
  for (let i = from; i < target; i++) await send(fake, 'controller:nav', { dir: 'down' });
  expect(focused()).toBe(query(sel));
}
const key = (k: string) =>
  act(async () => void document.activeElement!.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true })));

describe('console settings overlay', () => {
  it('focuses the first control 50 ms after opening', async () => {
    await mount();
    expect(focused()).toBeNull();
    await act(async () => void vi.advanceTimersByTime(firstFocusDelayMs));
    expect(focused()).toBe(query('[data-testid="settings-scan"]'));
  });

  it('focuses the first control as soon as the page shows it when the settings come after 50 ms', async () => {
    let answer: (c: unknown) => void = () => {};
    const { fake } = await mount({ GetConfig: () => new Promise((r) => (answer = r)) });
    await act(async () => void vi.advanceTimersByTime(firstFocusDelayMs));
    expect(focused()).toBeNull();
    await act(async () => answer(settings));
    await settle();
    expect(focused()).toBe(query('[data-testid="settings-scan"]'));
    await send(fake, 'controller:nav', { dir: 'down' });
    expect(focused()).toBe(focusableIn(query('.console-settings-area'))[1]);
  });

  it('A presses a button with the select sound but not a text field; the monitor button leads to the console picker', async () => {
    const { fake, played, monitor } = await mount();
    await act(async () => void vi.advanceTimersByTime(firstFocusDelayMs));
    await walkTo(fake, '[data-testid="pick-backup-root"]');
    await send(fake, 'controller:button', { button: 'a' });
    expect(fake.callsOf('PickFolder')).toEqual([['Папка для бэкапов']]);
    expect(played.at(-1)).toBe('select');
    await walkTo(fake, '[data-testid="retention"]');
    const before = played.length;
    await send(fake, 'controller:button', { button: 'a' });
    expect(played.length).toBe(before);
    await walkTo(fake, '[data-testid="pick-monitor"]');
    await send(fake, 'controller:button', { button: 'a' });
    expect(monitor).toHaveBeenCalledTimes(1);
  });

  it('Enter presses the focused button, and a text field keeps Enter', async () => {
    const { fake } = await mount();
    await act(async () => void vi.advanceTimersByTime(firstFocusDelayMs));
    await walkTo(fake, '[data-testid="pick-backup-root"]');
    await key('Enter');
    await settle();
    expect(fake.callsOf('PickFolder').length).toBe(1);
    await walkTo(fake, '[data-testid="grid-key"]');
    await key('Enter');
    await settle();
    expect(fake.callsOf('SetSteamGridDBKey')).toEqual([]);
  });

  it.each([
    ['B', (f: FakeBridge) => send(f, 'controller:button', { button: 'b' })],
    ['Back', (f: FakeBridge) => send(f, 'controller:button', { button: 'back' })],
    ['Y', (f: FakeBridge) => send(f, 'controller:button', { button: 'y' })],
    ['Escape', () => act(async () => void window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })))],
  ])('%s closes with the back sound', async (_what, press) => {
    const { fake, played, closed } = await mount();
    await press(fake);
    expect(closed).toHaveBeenCalledTimes(1);
    expect(played).toEqual(['back']);
  });

  it.each([
    ['reconcile', { ReconcileBackups: () => new Promise(() => {}) }],
    ['tv-find', { FindTVs: () => new Promise(() => {}) }],
  ])('after A on %s, which disables itself, the walk goes on from there', async (id, handlers) => {
    const { fake } = await mount(handlers);
    await act(async () => void vi.advanceTimersByTime(firstFocusDelayMs));
    await walkTo(fake, `[data-testid="${id}"]`);
    const list = focusableIn(query('.console-settings-area'));
    const after = list[list.indexOf(query(`[data-testid="${id}"]`)) + 1];
    const before = list[list.indexOf(query(`[data-testid="${id}"]`)) - 1];
    await send(fake, 'controller:button', { button: 'a' });
    expect(query<HTMLButtonElement>(`[data-testid="${id}"]`).disabled).toBe(true);
    await send(fake, 'controller:nav', { dir: 'down' });
    expect(focused()).toBe(after);
    // The disabled control is passed over on the way back.
    await send(fake, 'controller:nav', { dir: 'up' });
    expect(focused()).toBe(before);
  });

  it('the backup-move dialog takes the pad: its buttons walked, B closes it and leaves the overlay', async () => {
    const { fake, closed } = await mount({
      PickFolder: () => 'D:\\New',
      GetBackupRootUsage: () => ({ path: 'C:\\Backups', files: 3, bytes: 100 }),
    });
    await act(async () => void vi.advanceTimersByTime(firstFocusDelayMs));
    await walkTo(fake, '[data-testid="pick-backup-root"]');
    await send(fake, 'controller:button', { button: 'a' });
    expect(query('[data-testid="move-dialog"]')).not.toBeNull();
    const footer = [...document.querySelectorAll<HTMLElement>('[data-testid="move-footer"] button')];
    expect(focused()).toBe(footer[0]);
    await send(fake, 'controller:nav', { dir: 'down' });
    expect(focused()).toBe(footer[1]);
    await send(fake, 'controller:button', { button: 'b' });
    expect(query('[data-testid="move-dialog"]')).toBeNull();
    expect(closed).not.toHaveBeenCalled();
    // Escape too closes the dialog alone; the focus is back on its button.
    expect(focused()).toBe(query('[data-testid="pick-backup-root"]'));
    await send(fake, 'controller:button', { button: 'a' });
    await key('Escape');
    expect(query('[data-testid="move-dialog"]')).toBeNull();
    expect(closed).not.toHaveBeenCalled();
    // The overlay has the pad again, from the button that opened the dialog.
    expect(focused()).toBe(query('[data-testid="pick-backup-root"]'));
    await send(fake, 'controller:button', { button: 'b' });
    expect(closed).toHaveBeenCalledTimes(1);
  });

  it('the arrow keys walk as the pad does, and Tab moves the one focus mark', async () => {
    const { fake } = await mount();
    await act(async () => void vi.advanceTimersByTime(firstFocusDelayMs));
    const list = focusableIn(query('.console-settings-area'));
    await key('ArrowDown');
    expect(focused()).toBe(list[1]);
    await key('ArrowDown');
    expect(focused()).toBe(list[2]);
    await key('ArrowUp');
    expect(focused()).toBe(list[1]);
    // The keyboard focus moved elsewhere (Tab, a click): the mark goes with it.
    await act(async () => list[3].focus());
    expect(document.querySelectorAll('[data-vt-focused="true"]')).toHaveLength(1);
    expect(focused()).toBe(list[3]);
    await send(fake, 'controller:nav', { dir: 'down' });
    expect(focused()).toBe(list[4]);
    // In a text field left and right move the caret.
    await walkTo(fake, '[data-testid="grid-key"]');
    await key('ArrowLeft');
    expect(focused()).toBe(query('[data-testid="grid-key"]'));
  });

  it('leaves the pad to an open confirmation', async () => {
    const { fake, closed } = await mount();
    choiceDialogOpened();
    try {
      await send(fake, 'controller:button', { button: 'b' });
      expect(closed).not.toHaveBeenCalled();
    } finally {
      choiceDialogClosed();
    }
  });
});
