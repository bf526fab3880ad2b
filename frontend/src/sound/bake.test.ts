import { describe, expect, it } from 'vitest';
import { bakeLoop, loopShape } from './bake';

describe('loop shape', () => {
  it.each([
    // length, rate -> head, tail, body, fade, frames
    [132 * 100, 100, { head: 1500, tail: 1500, body: 10200, fade: 600, frames: 9600 }],
    [40 * 100, 100, { head: 1000, tail: 1000, body: 2000, fade: 600, frames: 1400 }],
    [20 * 100, 100, { head: 500, tail: 500, body: 1000, fade: 333, frames: 667 }],
    [3, 100, { head: 0, tail: 0, body: 3, fade: 1, frames: 2 }],
    [0, 100, { head: 0, tail: 0, body: 1, fade: 0, frames: 1 }],
  ])('a track of %i frames at %i Hz', (length, rate, want) => {
    expect(loopShape(length, rate)).toEqual(want);
  });
});

describe('bakeLoop', () => {
  // 12 frames at 1 Hz: head and tail 3 frames each (a quarter), body 6, fade 2
  // (a third of the body), 4 frames out. A ramp makes every frame's origin
  // visible in its value: out[0] is all of frame 7 (the fade's start at the
  // body's end), out[1] is frames 4 and 8 at sin/cos of 45° each, (4 + 8)/√2.
  const ramp = Float32Array.from({ length: 12 }, (_, i) => i);

  it('drops the head and tail and blends the end of the body into its start', () => {
    const [out] = bakeLoop([ramp], 1);
    expect(out.length).toBe(4);
    expect(out[0]).toBeCloseTo(7, 5);
    expect(out[1]).toBeCloseTo(8.485281, 5);
    expect(Array.from(out.subarray(2))).toEqual([5, 6]);
  });

  it('wraps without a seam: the first frame continues the last one', () => {
    const [out] = bakeLoop([ramp], 1);
    expect(out[0]).toBeCloseTo(out[out.length - 1] + 1, 5);
  });

  it('fades with equal power: the two gains are a quarter sine and cosine', () => {
    // 24 frames at 1 Hz: head 6, body 12, fade 4, 8 frames out; the fade reads
    // frames 6..9 (rising) over frames 14..17 (falling). One track holds ones
    // only where it rises, the other only where it falls, so each output is
    // one gain curve.
    const rising = Float32Array.from({ length: 24 }, (_, i) => (i >= 14 && i < 18 ? 0 : 1));
    const falling = Float32Array.from({ length: 24 }, (_, i) => (i >= 14 && i < 18 ? 1 : 0));
    const [up, down] = bakeLoop([rising, falling], 1);
    const sines = [0, 0.382683, 0.707107, 0.92388, 1, 1, 1, 1];
    const cosines = [1, 0.92388, 0.707107, 0.382683, 0, 0, 0, 0];
    sines.forEach((want, y) => expect(up[y], `rising ${y}`).toBeCloseTo(want, 5));
    cosines.forEach((want, y) => expect(down[y], `falling ${y}`).toBeCloseTo(want, 5));
    for (let y = 0; y < 4; y++) expect(up[y] ** 2 + down[y] ** 2).toBeCloseTo(1, 5);
  });

  it('keeps every channel apart and reads frames past the end as silence', () => {
    const left = new Float32Array([1, 1, 1]);
    const right = new Float32Array([2, 2, 2]);
    const [l, r] = bakeLoop([left, right], 1);
    expect(Array.from(l)).toEqual([1, 1]);
    expect(Array.from(r)).toEqual([2, 2]);
    const [silent] = bakeLoop([new Float32Array(0)], 1);
    expect(Array.from(silent)).toEqual([0]);
  });
});
