// Small steps the console screens' tests share: a clock the throttles read,
// pad input and keys as the program and the browser send them.

import { act } from 'preact/test-utils';
import type { FakeBridge } from '../testing/fakeBridge';
import { settle } from '../testing/mountPage';

// A clock for throttles that tests move by hand.
export function testClock(start = 1000) {
  const clock = { t: start, now: () => clock.t, advance: (ms: number) => void (clock.t += ms) };
  return clock;
}

export const pad = (fake: FakeBridge, button: string) =>
  act(async () => {
    fake.emit('controller:button', { button });
    await settle();
  });

export const nav = (fake: FakeBridge, dir: string) =>
  act(async () => {
    fake.emit('controller:nav', { dir });
    await settle();
  });

export const press = (key: string, target: EventTarget = document.body) =>
  act(async () => {
    target.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
    await settle();
  });
