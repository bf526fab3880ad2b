// Turns one decoded track into a seamless loop: the first and last stretch of
// the track are dropped (15 s each, or a quarter of a short track), and the end
// of what remains is blended with equal power into its start, so playing the
// result end to start continues the music without a seam.

export const headTrimSeconds = 15;
export const tailTrimSeconds = 15;
export const crossfadeSeconds = 6;

export interface LoopShape {
  head: number;
  tail: number;
  body: number;
  fade: number;
  frames: number;
}

// Frame counts of the loop made from a track of `length` frames at `rate` Hz.
export function loopShape(length: number, rate: number): LoopShape {
  const head = Math.min(Math.floor(headTrimSeconds * rate), Math.floor(length / 4));
  const tail = Math.min(Math.floor(tailTrimSeconds * rate), Math.floor(length / 4));
  const body = Math.max(1, length - head - tail);
  const fade = Math.min(Math.floor(crossfadeSeconds * rate), Math.floor(body / 3));
  return { head, tail, body, fade, frames: body - fade };
}

// One output channel per input channel, `loopShape(...).frames` frames each.
// A source frame beyond the track counts as silence.
export function bakeLoop(channels: readonly Float32Array[], rate: number): Float32Array[] {
  const length = channels[0]?.length ?? 0;
  const { head, body, fade, frames } = loopShape(length, rate);
  return channels.map((src) => {
    const out = new Float32Array(frames);
    for (let y = 0; y < frames; y++) {
      const a = src[head + y] ?? 0;
      if (y < fade) {
        const g = y / fade;
        const b = src[head + body - fade + y] ?? 0;
        out[y] = a * Math.sin((g * Math.PI) / 2) + b * Math.cos((g * Math.PI) / 2);
      } else {
        out[y] = a;
      }
    }
    return out;
  });
}
