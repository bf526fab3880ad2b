// Rendering a screen inside a page-store set over a fake bridge, and the
// small steps its tests take: let the calls answer, click an element.

import { render, type VNode } from 'preact';
import { act } from 'preact/test-utils';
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
    render(<StoresContext.Provider value={createPageStores(fake.App, fake.on)}>{view}</StoresContext.Provider>, container);
  });
  await settle();
  await settle();
}
