// Rendering a screen inside a page-store set over a fake bridge, and the
// small steps its tests take: let the calls answer, click an element.

import { render, type VNode } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach } from 'vitest';
import { createPageStores, StoresContext } from '../stores/page';
import { flush, type FakeBridge } from './fakeBridge';

// Lets the pending calls answer and the page render what they brought.
export const settle = () => act(async () => void (await flush(10)));

export const query = <E extends Element = HTMLElement>(sel: string) => document.querySelector(sel) as unknown as E;

export async function clickOn(sel: string): Promise<void> {
  await act(async () => query(sel).click());
  await settle();
}

export async function mountInStores(container: HTMLElement, fake: FakeBridge, view: VNode): Promise<void> {
  await act(async () => {
    render(
      <StoresContext.Provider value={createPageStores(fake.App, fake.on)}>{view}</StoresContext.Provider>,
      container,
    );
  });
  await settle();
  await settle();
}

// A fresh container in the document for each test of the file, emptied
// afterwards: `const view = testContainer();` then `view.el`.
export function testContainer(): { el: HTMLElement } {
  const view = { el: null as unknown as HTMLElement };
  beforeEach(() => {
    view.el = document.createElement('div');
    document.body.appendChild(view.el);
  });
  afterEach(() => {
    render(null, view.el);
    document.body.innerHTML = '';
  });
  return view;
}
