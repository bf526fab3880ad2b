// Interface sounds made in the page with Web Audio: three short beeps, a
// master gain that mutes with a short ramp, and the user's sound preference
// (kept in browser storage). Without Web Audio every call does nothing.
//
//   soundEngine.play('select');
//   soundEngine.setMasterMuted(true);         // while a game runs
//   const off = soundEngine.onPreference((on) => …);

import { readText, StorageKeys, writeText } from '../lib/storage';

export type BeepName = 'move' | 'select' | 'back';
export type SoundPack = 'subtle' | 'off';

interface Tone {
  type: OscillatorType;
  from: number;
  to: number;
  peak: number;
  seconds: number;
  delay: number;
}

export const beeps: Record<BeepName, Tone[]> = {
  move: [{ type: 'sine', from: 520, to: 380, peak: 0.05, seconds: 0.07, delay: 0 }],
  select: [{ type: 'sine', from: 440, to: 660, peak: 0.07, seconds: 0.14, delay: 0 }],
  back: [{ type: 'sine', from: 300, to: 200, peak: 0.05, seconds: 0.09, delay: 0 }],
};

const floor = 0.0001;

// "vt:soundOn" decides; without it the older "vt:soundPack" = "off" means off.
export function readSoundPreference(): boolean {
  const on = readText(StorageKeys.soundOn);
  if (on === 'true') return true;
  if (on === 'false') return false;
  return readText(StorageKeys.soundPack) !== 'off';
}

export type ContextFactory = () => AudioContext | null;

export function browserAudioContext(): AudioContext | null {
  const Ctor = (globalThis as any).AudioContext ?? (globalThis as any).webkitAudioContext ?? (undefined as unknown);
  if (typeof Ctor !== 'function') return null;
  try {
    return new (Ctor as typeof AudioContext)();
  } catch {
    return null;
  }
}

export class SoundEngine {
  private ctx: AudioContext | null = null;
  private master: GainNode | null = null;
  private muted = false;
  private enabled: boolean;
  private readonly listeners = new Set<(on: boolean) => void>();

  constructor(private readonly makeContext: ContextFactory = browserAudioContext) {
    this.enabled = readSoundPreference();
  }

  // The audio context, made on first need; null when the page has no audio.
  context(): AudioContext | null {
    if (!this.ctx) this.ctx = this.makeContext();
    return this.ctx;
  }

  // The master gain every sound goes through; made at 0 while muted.
  masterGain(): GainNode | null {
    const ctx = this.context();
    if (!ctx) return null;
    if (!this.master) {
      this.master = ctx.createGain();
      this.master.gain.value = this.muted ? 0 : 1;
      this.master.connect(ctx.destination);
    }
    return this.master;
  }

  isMasterMuted(): boolean {
    return this.muted;
  }

  setMasterMuted(muted: boolean): void {
    if (muted === this.muted) return;
    this.muted = muted;
    const ctx = this.ctx;
    if (!ctx) return;
    if (!muted && ctx.state === 'suspended') ctx.resume().catch(() => {});
    const master = this.masterGain()!;
    const g = master.gain;
    const now = ctx.currentTime;
    const ramp = muted ? 0.2 : 0.35;
    g.cancelScheduledValues(now);
    g.setValueAtTime(Math.max(g.value, floor), now);
    g.exponentialRampToValueAtTime(muted ? floor : 1, now + ramp);
    g.setValueAtTime(muted ? 0 : 1, now + ramp + 0.02);
  }

  play(name: BeepName): void {
    if (!this.enabled || this.muted) return;
    const ctx = this.context();
    const master = this.masterGain();
    if (!ctx || !master) return;
    if (ctx.state === 'suspended') ctx.resume().catch(() => {});
    for (const tone of beeps[name]) {
      const start = ctx.currentTime + tone.delay;
      const end = start + tone.seconds;
      const osc = ctx.createOscillator();
      osc.type = tone.type;
      osc.frequency.setValueAtTime(tone.from, start);
      if (tone.to !== tone.from) osc.frequency.exponentialRampToValueAtTime(tone.to, end);
      const level = ctx.createGain();
      level.gain.setValueAtTime(floor, start);
      level.gain.exponentialRampToValueAtTime(tone.peak, start + 0.005);
      level.gain.exponentialRampToValueAtTime(floor, end);
      osc.connect(level);
      level.connect(master);
      osc.start(start);
      osc.stop(end + 0.02);
    }
  }

  getPreference(): boolean {
    return this.enabled;
  }

  setPreference(on: boolean): void {
    this.enabled = on;
    writeText(StorageKeys.soundOn, on ? 'true' : 'false');
    for (const cb of [...this.listeners]) cb(on);
  }

  onPreference(cb: (on: boolean) => void): () => void {
    this.listeners.add(cb);
    return () => void this.listeners.delete(cb);
  }

  // The same preference in the wording of the sound-pack setting.
  getSoundPack(): SoundPack {
    return this.enabled ? 'subtle' : 'off';
  }

  setSoundPack(pack: SoundPack): void {
    this.setPreference(pack !== 'off');
  }

  onSoundPack(cb: (pack: SoundPack) => void): () => void {
    return this.onPreference((on) => cb(on ? 'subtle' : 'off'));
  }
}
