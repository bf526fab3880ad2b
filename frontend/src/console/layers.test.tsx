// @vitest-environment happy-dom
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { describe, expect, it } from 'vitest';
import { useButton } from '../controller/bus';
import { choiceDialogClosed, choiceDialogOpened } from '../dialogs/openCount';
import { createFakeBridge } from '../testing/fakeBridge';
import { mountInStores, testContainer } from '../testing/mountPage';
import { useStores } from '../stores/page';
import { LayerScope, useLayer } from './layers';
import { pad, press } from './testing';

const view = testContainer();

// A screen at `level` that logs the keys and pad buttons it acts on.
function Screen({ name, level, log }: { name: string; level: number; log: string[] }) {
  const stores = useStores();
  const active = useLayer(level, (e) => log.push(`${name}:${e.key}`));
  useButton(stores.controller, (b) => active() && log.push(`${name}:${b}`));
  return null;
}
// A screen built without layers, listening on the window and the bus.
function Plain({ log }: { log: string[] }) {
  const stores = useStores();
  useButton(stores.controller, (b) => log.push(`plain:${b}`));
  return null;
}
function keysOnWindow(log: string[]) {
  const onKey = (e: KeyboardEvent) => log.push(`window:${e.key}`);
  window.addEventListener('keydown', onKey);
  return () => window.removeEventListener('keydown', onKey);
}

describe('console layers', () => {
  it.each([
    ['the higher level takes the input', [0, 2000], ['top:a', 'top:x']],
    ['the later of two equal levels takes it', [1500, 1500], ['top:a', 'top:x']],
    ['a lower level opened later does not', [2000, 1000], ['bottom:a', 'bottom:x']],
  ])('%s', async (_name, [low, high], want) => {
    const fake = createFakeBridge({ GetControllerKind: () => '' });
    const log: string[] = [];
    await mountInStores(
      view.el,
      fake,
      <>
        <Screen name="bottom" level={low} log={log} />
        <Screen name="top" level={high} log={log} />
      </>,
    );
    await pad(fake, 'a');
    await press('x');
    expect(log).toEqual(want);
  });

  it('a screen in a scope hears nothing while a layer stands above it, and again once it is gone', async () => {
    const fake = createFakeBridge({ GetControllerKind: () => '' });
    const log: string[] = [];
    const off = keysOnWindow(log);
    const mount = (withDialog: boolean) =>
      mountInStores(
        view.el,
        fake,
        <>
          <LayerScope level={1500}>
            <Plain log={log} />
          </LayerScope>
          {withDialog ? <Screen name="update" level={1700} log={log} /> : null}
        </>,
      );
    try {
      await mount(true);
      await pad(fake, 'a');
      await press('Enter');
      expect(log).toEqual(['update:a', 'update:Enter']);
      log.length = 0;
      await mount(false);
      await pad(fake, 'a');
      await press('Enter');
      expect(log).toEqual(['plain:a', 'window:Enter']);
    } finally {
      off();
      await act(async () => render(null, view.el));
    }
  });

  it('leaves keys and pad to an open choice dialog', async () => {
    const fake = createFakeBridge({ GetControllerKind: () => '' });
    const log: string[] = [];
    const off = keysOnWindow(log);
    await mountInStores(view.el, fake, <Screen name="picker" level={2000} log={log} />);
    choiceDialogOpened();
    try {
      await pad(fake, 'a');
      await press('Enter');
    } finally {
      choiceDialogClosed();
      off();
    }
    expect(log).toEqual(['window:Enter']);
  });
});
