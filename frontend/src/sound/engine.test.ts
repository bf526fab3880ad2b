import { afterEach, describe, expect, it, vi } from 'vitest';
import { FakeAudioContext } from '../testing/fakeAudio';
import { deferred, flush } from '../testing/fakeBridge';
import { AmbientLoop, stopLoopWhenSoundsOff } from './ambient';
import { readSoundPreference, SoundEngine } from './engine';

function storageWith(values: Record<string, string>) {
  const data = new Map(Object.entries(values));
  return { getItem: (k: string) => data.get(k) ?? null, setItem: (k: string, v: string) => void data.set(k, v), data };
}

function engineWithFake(values: Record<string, string> = {}) {
  const storage = storageWith(values);
  vi.stubGlobal('localStorage', storage);
  const ctx = new FakeAudioContext();
  const engine = new SoundEngine(() => ctx as unknown as AudioContext);
  return { ctx, engine, storage };
}

afterEach(() => vi.unstubAllGlobals());

describe('sound preference', () => {
  it.each([
    [{}, true],
    [{ 'vt:soundOn': 'true' }, true],
    [{ 'vt:soundOn': 'false' }, false],
    [{ 'vt:soundPack': 'off' }, false],
    [{ 'vt:soundPack': 'subtle' }, true],
    [{ 'vt:soundOn': 'true', 'vt:soundPack': 'off' }, true],
    [{ 'vt:soundOn': 'yes', 'vt:soundPack': 'off' }, false],
  ])('storage %j reads as %s', (values, want) => {
    vi.stubGlobal('localStorage', storageWith(values));
    expect(readSoundPreference()).toBe(want);
  });

  it('stores the choice and tells listeners in both wordings', () => {
    const { engine, storage } = engineWithFake();
    const seen: unknown[] = [];
    engine.onPreference((on) => seen.push(on));
    const off = engine.onSoundPack((pack) => seen.push(pack));
    engine.setSoundPack('off');
    expect(storage.data.get('vt:soundOn')).toBe('false');
    expect(engine.getSoundPack()).toBe('off');
    off();
    engine.setPreference(true);
    expect(storage.data.get('vt:soundOn')).toBe('true');
    expect(seen).toEqual([false, 'off', true]);
  });
});

describe('beeps and the master gain', () => {
  it('plays a beep with its glide and envelope through the master', () => {
    const { ctx, engine } = engineWithFake();
    engine.play('select');
    const [master, level] = ctx.gains;
    const [osc] = ctx.oscillators;
    expect(master.connectedTo).toEqual([ctx.destination]);
    expect(level.connectedTo).toEqual([master]);
    expect(osc.frequency.calls).toEqual([
      ['set', 440, 10],
      ['ramp', 660, 10.14],
    ]);
    expect(level.gain.calls.map((c) => c[1])).toEqual([0.0001, 0.07, 0.0001]);
    expect(osc.stopped).toBeCloseTo(10.16);
  });

  it('ramps once for two mutes, stays silent while muted, and ramps back up', () => {
    const { ctx, engine } = engineWithFake();
    engine.play('move');
    const master = ctx.gains[0];
    engine.setMasterMuted(true);
    engine.setMasterMuted(true);
    expect(master.gain.calls).toEqual([
      ['cancel', 0, 10],
      ['set', 1, 10],
      ['ramp', 0.0001, 10.2],
      ['set', 0, expect.closeTo(10.22)],
    ]);
    engine.play('back');
    expect(ctx.oscillators).toHaveLength(1);
    master.gain.calls = [];
    master.gain.value = 0;
    engine.setMasterMuted(false);
    expect(master.gain.calls).toEqual([
      ['cancel', 0, 10],
      ['set', 0.0001, 10],
      ['ramp', 1, 10.35],
      ['set', 1, expect.closeTo(10.37)],
    ]);
  });

  it('makes the master at 0 when muted before any context exists, and no beep while sounds are off', () => {
    const { ctx, engine } = engineWithFake({ 'vt:soundOn': 'false' });
    engine.setMasterMuted(true);
    expect(ctx.gains).toHaveLength(0);
    engine.play('move');
    expect(ctx.oscillators).toHaveLength(0);
    expect(engine.masterGain()!.gain.value).toBe(0);
  });

  it('does nothing without Web Audio', () => {
    vi.stubGlobal('localStorage', storageWith({}));
    const engine = new SoundEngine(() => null);
    expect(() => {
      engine.play('move');
      engine.setMasterMuted(true);
    }).not.toThrow();
  });
});

describe('ambient loop', () => {
  function loopWithFake(values: Record<string, string> = {}) {
    const { ctx, engine } = engineWithFake(values);
    const track = deferred<ArrayBuffer>();
    const timers: (() => void)[] = [];
    const loop = new AmbientLoop(
      engine,
      () => track.promise,
      (fn) => timers.push(fn),
    );
    return { ctx, engine, loop, track, timers };
  }

  it('bakes once for concurrent starts and plays one source with a fade-in', async () => {
    const { ctx, loop, track } = loopWithFake();
    const a = loop.start();
    const b = loop.start();
    track.resolve(new ArrayBuffer(8));
    await Promise.all([a, b]);
    expect(ctx.decodes).toBe(1);
    expect(ctx.sources).toHaveLength(1);
    const [source] = ctx.sources;
    expect(source.loop).toBe(true);
    // 1000 frames at 100 Hz: 250 + 250 trimmed, 500 left, 166 blended: 334.
    expect((source.buffer as { length: number }).length).toBe(334);
    const gain = ctx.gains.find((g) => source.connectedTo.includes(g))!;
    expect(gain.gain.calls).toEqual([
      ['set', 0.0001, 10],
      ['ramp', 0.04, 14],
    ]);
  });

  it('never plays when stopped before the bake finishes', async () => {
    const { ctx, loop, track } = loopWithFake();
    const started = loop.start();
    loop.stop();
    track.resolve(new ArrayBuffer(8));
    await started;
    expect(ctx.sources).toHaveLength(0);
    expect(loop.isPlaying()).toBe(false);
  });

  it('fades out over 1.5 s when stopped and releases the source 1700 ms later', async () => {
    const { ctx, loop, track, timers } = loopWithFake();
    track.resolve(new ArrayBuffer(8));
    await loop.start();
    const [source] = ctx.sources;
    const gain = ctx.gains.find((g) => source.connectedTo.includes(g))!;
    gain.gain.calls = [];
    gain.gain.value = 0.04;
    ctx.currentTime = 20;
    loop.stop();
    expect(gain.gain.calls).toEqual([
      ['cancel', 0, 20],
      ['set', 0.04, 20],
      ['ramp', 0.0001, 21.5],
      ['set', 0, 21.55],
    ]);
    expect(source.stopped).toBe(false);
    timers.forEach((fn) => fn());
    expect(source.stopped).toBe(true);
    expect(source.disconnected && gain.disconnected).toBe(true);
  });

  it('fades out at once when sounds are turned off while it plays', async () => {
    const { ctx, engine, loop, track } = loopWithFake();
    stopLoopWhenSoundsOff(engine, loop);
    track.resolve(new ArrayBuffer(8));
    await loop.start();
    engine.setPreference(false);
    expect(loop.isPlaying()).toBe(false);
    const gain = ctx.gains.find((g) => ctx.sources[0].connectedTo.includes(g))!;
    expect(gain.gain.calls).toContainEqual(['ramp', 0.0001, 11.5]);
  });

  it('retries a failed bake on the next start and skips starts while sounds are off', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const { ctx, engine } = engineWithFake();
    let fail = true;
    const loop = new AmbientLoop(engine, async () => {
      if (fail) throw new Error('no track');
      return new ArrayBuffer(8);
    });
    await loop.start();
    expect(console.error).toHaveBeenCalledWith('ambient: load/bake failed', expect.any(Error));
    expect(ctx.sources).toHaveLength(0);
    fail = false;
    engine.setPreference(false);
    await loop.start();
    expect(ctx.decodes).toBe(0);
    engine.setPreference(true);
    await loop.start();
    await flush();
    expect(ctx.sources).toHaveLength(1);
  });
});
