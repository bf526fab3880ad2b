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
  // A ramp makes every frame's origin visible in its value.
  const rate = 10;
  const length = 1320;
  const ramp = Float32Array.from({ length }, (_, i) => i);
  const { head, body, fade, frames } = loopShape(length, rate);

  it('blends the end of the body into its start with equal power', () => {
    const [out] = bakeLoop([ramp], rate);
    expect(out.length).toBe(frames);
    for (const y of [0, 1, fade / 2, fade - 1]) {
      const g = y / fade;
      const want = (head + y) * Math.sin((g * Math.PI) / 2) + (head + body - fade + y) * Math.cos((g * Math.PI) / 2);
      expect(out[y]).toBeCloseTo(want, 2);
    }
    expect(out[fade]).toBe(head + fade);
    expect(out[frames - 1]).toBe(head + frames - 1);
  });

  it('wraps without a seam: the first frame continues the last one', () => {
    const [out] = bakeLoop([ramp], rate);
    expect(out[0]).toBe(out[frames - 1] + 1);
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
