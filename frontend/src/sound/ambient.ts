// The quiet music loop of the console face: the embedded track is decoded and
// baked into a seamless loop once per page (see bake.ts), then played through
// its own gain with a slow fade-in; stopping fades it out.

import { bakeLoop } from './bake';
import type { SoundEngine } from './engine';

export const ambientTrackUrl = '/assets/ambient.mp3';
const loopLevel = 0.04;
const fadeInSeconds = 4;
const fadeOutSeconds = 1.5;
const releaseMs = 1700;
const floor = 0.0001;

export type TrackLoader = (url: string) => Promise<ArrayBuffer>;

const fetchTrack: TrackLoader = async (url) => {
  const response = await fetch(url);
  if (!response.ok) throw new Error(`${url}: HTTP ${response.status}`);
  return response.arrayBuffer();
};

export class AmbientLoop {
  private baked: AudioBuffer | null = null;
  private baking: Promise<AudioBuffer | null> | null = null;
  private source: AudioBufferSourceNode | null = null;
  private gain: GainNode | null = null;
  private stopRequested = false;

  constructor(
    private readonly engine: SoundEngine,
    private readonly load: TrackLoader = fetchTrack,
    private readonly later: (fn: () => void, ms: number) => unknown = (fn, ms) => setTimeout(fn, ms),
  ) {}

  isPlaying(): boolean {
    return this.source !== null;
  }

  async start(): Promise<void> {
    if (!this.engine.getPreference() || this.source) return;
    const ctx = this.engine.context();
    if (!ctx) return;
    if (ctx.state === 'suspended') ctx.resume().catch(() => {});
    this.stopRequested = false;
    const buffer = await this.bake(ctx);
    if (!buffer || this.stopRequested || !this.engine.getPreference() || this.source) return;
    const master = this.engine.masterGain();
    if (!master) return;
    const source = ctx.createBufferSource();
    source.buffer = buffer;
    source.loop = true;
    const gain = ctx.createGain();
    const now = ctx.currentTime;
    gain.gain.setValueAtTime(floor, now);
    gain.gain.exponentialRampToValueAtTime(loopLevel, now + fadeInSeconds);
    source.connect(gain);
    gain.connect(master);
    source.start();
    this.source = source;
    this.gain = gain;
  }

  stop(): void {
    this.stopRequested = true;
    const source = this.source;
    const gain = this.gain;
    if (!source) return;
    this.source = null;
    this.gain = null;
    const ctx = this.engine.context();
    if (!ctx || !gain) {
      try {
        source.stop();
      } catch {
        // already stopped
      }
      return;
    }
    const now = ctx.currentTime;
    gain.gain.cancelScheduledValues(now);
    gain.gain.setValueAtTime(Math.max(gain.gain.value, floor), now);
    gain.gain.exponentialRampToValueAtTime(floor, now + fadeOutSeconds);
    gain.gain.setValueAtTime(0, now + fadeOutSeconds + 0.05);
    this.later(() => {
      try {
        source.stop();
      } catch {
        // already stopped
      }
      try {
        source.disconnect();
        gain.disconnect();
      } catch {
        // already disconnected
      }
    }, releaseMs);
  }

  // The baked loop, made once; concurrent starts share one bake. A failure is
  // logged and the next start tries again.
  private bake(ctx: AudioContext): Promise<AudioBuffer | null> {
    if (this.baked) return Promise.resolve(this.baked);
    if (!this.baking) {
      this.baking = (async () => {
        await null; // settle after `baking` is set, even when the loader throws at once
        try {
          const decoded = await ctx.decodeAudioData(await this.load(ambientTrackUrl));
          const channels: Float32Array[] = [];
          for (let c = 0; c < decoded.numberOfChannels; c++) channels.push(decoded.getChannelData(c));
          const loop = bakeLoop(channels, decoded.sampleRate);
          const buffer = ctx.createBuffer(loop.length, loop[0].length, decoded.sampleRate);
          loop.forEach((data, c) => buffer.copyToChannel(data as Float32Array<ArrayBuffer>, c));
          this.baked = buffer;
          return buffer;
        } catch (err) {
          console.error('ambient: load/bake failed', err);
          return null;
        } finally {
          this.baking = null;
        }
      })();
    }
    return this.baking;
  }
}

// Turning the sound preference off stops the loop at once (with its fade-out).
export function stopLoopWhenSoundsOff(engine: SoundEngine, loop: AmbientLoop): () => void {
  return engine.onPreference((on) => {
    if (!on) loop.stop();
  });
}
