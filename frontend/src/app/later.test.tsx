// @vitest-environment happy-dom
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred } from '../testing/fakeBridge';
import { settle, testContainer } from '../testing/mountPage';
import { later } from './later';

const view = testContainer();
beforeEach(() => void vi.spyOn(console, 'error').mockImplementation(() => {}));

function Page({ text }: { text: string }) {
  return <p class="page">{text}</p>;
}

const shown = () => view.el.querySelector('.page')?.textContent ?? null;

describe('a view from a chunk of its own', () => {
  it('drawn before its chunk is in, draws nothing, then itself with the props it was given', async () => {
    const chunk = deferred<typeof Page>();
    const load = vi.fn(() => chunk.promise);
    const { View: Later } = later('Page', load);
    await act(async () => render(<Later text="first" />, view.el));
    expect(view.el.innerHTML).toBe('');
    await act(async () => render(<Later text="second" />, view.el));
    chunk.resolve(Page);
    await settle();
    expect(shown()).toBe('second');
    expect(load).toHaveBeenCalledTimes(1);
  });

  it('preloaded, is drawn at once, and its chunk is fetched once however often it is asked for', async () => {
    const load = vi.fn(async () => Page);
    const { View: Later, preload } = later('Page', load);
    await Promise.all([preload(), preload()]);
    await act(async () => render(<Later text="now" />, view.el));
    expect(shown()).toBe('now');
    await preload();
    expect(load).toHaveBeenCalledTimes(1);
  });

  it('drawn empty while its chunk arrives before the view asks for it, is drawn once it has asked', async () => {
    const chunk = deferred<typeof Page>();
    const { View: Later, preload } = later('Page', () => chunk.promise);
    const preloaded = preload();
    // The chunk comes in between the render and the effects that follow it.
    await act(async () => {
      render(<Later text="late" />, view.el);
      chunk.resolve(Page);
      await preloaded;
      expect(view.el.innerHTML).toBe('');
    });
    await settle();
    expect(shown()).toBe('late');
  });

  it('whose chunk cannot be fetched, logs that, draws nothing, and asks again the next time it is drawn', async () => {
    const load = vi
      .fn<() => Promise<typeof Page>>()
      .mockRejectedValueOnce(new Error('Failed to fetch dynamically imported module'))
      .mockResolvedValueOnce(Page);
    const { View: Later } = later('Page', load);
    await act(async () => render(<Later text="page" />, view.el));
    await settle();
    expect(view.el.innerHTML).toBe('');
    expect(console.error).toHaveBeenCalledWith('Page:', expect.any(Error));
    await act(async () => render(null, view.el));
    await act(async () => render(<Later text="page" />, view.el));
    await settle();
    expect(shown()).toBe('page');
    expect(load).toHaveBeenCalledTimes(2);
  });
});
