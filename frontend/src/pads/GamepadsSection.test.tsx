// @vitest-environment happy-dom
import { act } from 'preact/test-utils';
import { describe, expect, it } from 'vitest';
import { createFakeBridge, deferred, type Handler } from '../testing/fakeBridge';
import { clickOn, mountInStores, query, settle, testContainer } from '../testing/mountPage';
import { GamepadsSection } from './GamepadsSection';
import type { GamepadReport } from './model';

const view = testContainer();

const base: GamepadReport = {
  slots: [{ slot: 0, connected: true, vid: 0x45e, pid: 0x28e }],
  devices: [
    {
      instanceId: 'USB\\VID_045E',
      vid: 0x45e,
      pid: 0x28e,
      bus: 'usb',
      slot: 0,
      slotHow: 'led',
      ig: 0,
      xinput: true,
      rebuild: true,
    },
  ],
  vigemPads: 0,
  sources: [],
  kind: 'xbox',
};

async function mount(handlers: Record<string, Handler>) {
  const fake = createFakeBridge({ GetShellModeStatus: () => ({ runningAsShell: false }), ...handlers });
  await mountInStores(view.el, fake, <GamepadsSection />);
  return fake;
}
const slotTexts = () => [...view.el.querySelectorAll('[data-slot-line]')].map((el) => el.textContent);

describe('game-pad card', () => {
  it('a failed report shows its text, four free slots, no devices and no probe', async () => {
    await mount({ GetGamepadReport: () => Promise.reject(new Error('нет доступа к /dev/input')) });
    expect(query('[data-testid="pads-error"]').textContent).toBe('нет доступа к /dev/input');
    expect(slotTexts()).toEqual(['слот 0свободен', 'слот 1свободен', 'слот 2свободен', 'слот 3свободен']);
    expect(query('[data-testid="pads-none"]').textContent).toBe('геймпадов не найдено');
    expect(query<HTMLButtonElement>('[data-testid="pads-probe"]').disabled).toBe(true);
    expect(query('[data-testid="pads-vigem"]')).toBeNull();
  });

  it("while the first report is on its way the lists say so, with none of a failed report's marks", async () => {
    const answer = deferred<GamepadReport>();
    await mount({ GetGamepadReport: () => answer.promise });
    expect([...view.el.querySelectorAll('[data-testid="pads-loading"]')].map((el) => el.textContent)).toEqual([
      'Загружаю…',
      'Загружаю…',
    ]);
    expect(slotTexts()).toEqual([]);
    expect(query('[data-testid="pads-none"]')).toBeNull();
    expect(query('[data-testid="pads-error"]')).toBeNull();
    expect(query<HTMLButtonElement>('[data-testid="pads-probe"]').disabled).toBe(true);
    await act(async () => answer.resolve(base));
    await settle();
    expect(query('[data-testid="pads-loading"]')).toBeNull();
    expect(slotTexts()).toEqual(['слот 0045e:028e', 'слот 1свободен', 'слот 2свободен', 'слот 3свободен']);
    expect(query<HTMLButtonElement>('[data-testid="pads-probe"]').disabled).toBe(false);
  });

  it('a nameless device is shown by its ids, with its chips', async () => {
    await mount({ GetGamepadReport: () => base });
    expect(query('[data-device="USB\\\\VID_045E"]').textContent).toBe('045e:028eфизическийUSBслот 0IG_00Пересобрать');
    expect(slotTexts()[0]).toBe('слот 0045e:028e');
  });

  it.each([
    [0, false],
    [-1, false],
    [2, true],
  ])('ViGEm pads %d: row shown %s', async (vigemPads, shown) => {
    await mount({ GetGamepadReport: () => ({ ...base, vigemPads }) });
    expect(query('[data-testid="pads-vigem"]') !== null).toBe(shown);
  });

  it('a rebuild whose result carries a note ends with a red warning line, then the report is read again', async () => {
    let finish!: (r: unknown) => void;
    const fake = await mount({ GetGamepadReport: () => base, RebuildPad: () => new Promise((r) => (finish = r)) });
    await clickOn('[data-rebuild]');
    await clickOn('.vt-modal-footer .btn-danger, .vt-modal-footer .btn-primary');
    expect(fake.callsOf('RebuildPad')).toEqual([['USB\\VID_045E']]);
    await act(async () => fake.emit('pads:progress', 'отключаю устройство'));
    await act(async () => finish({ note: 'пад не вернулся за 10 с' }));
    await settle();
    const rows = [...document.querySelectorAll('[data-testid="job-log"] > div')].map((d) => [
      d.className,
      d.textContent,
    ]);
    expect(rows).toEqual([
      ['job-line-plain', 'отключаю устройство'],
      ['job-line-error', 'ВНИМАНИЕ: пад не вернулся за 10 с'],
    ]);
    expect(fake.callsOf('GetGamepadReport').length).toBe(2);
  });
});
