// @vitest-environment happy-dom
import { h, render } from 'preact';
import { describe, expect, it } from 'vitest';
import { createFakeBridge } from '../testing/fakeBridge';
import { createControllerBus, useButton, useNav } from './bus';

describe('controller hooks', () => {
  it('hand a press made the moment a screen appeared to that screen', () => {
    const fake = createFakeBridge();
    const bus = createControllerBus(fake.App, fake.on);
    const got: string[] = [];
    function Screen() {
      useButton(bus, (b) => got.push(`button:${b}`));
      useNav(bus, (d) => got.push(`nav:${d}`));
      return null;
    }
    const root = document.createElement('div');
    render(h(Screen, {}), root);
    // No wait for the page's next frame: the screen is in the document now.
    fake.emit('controller:button', { button: 'a' });
    fake.emit('controller:nav', { dir: 'down' });
    expect(got).toEqual(['button:a', 'nav:down']);
    render(null, root);
    expect(fake.listenerCount('controller:button')).toBe(0);
  });
});
