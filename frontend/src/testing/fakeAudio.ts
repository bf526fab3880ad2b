// A recording stand-in for the Web Audio nodes the sound engine uses: every
// parameter change is logged as [method, value, time] so tests can check the
// scheduled envelope without a sound card.

export type ParamCall = [string, number, number?];

export class FakeParam {
  value: number;
  calls: ParamCall[] = [];
  constructor(value = 1) {
    this.value = value;
  }
  setValueAtTime(v: number, t: number) {
    this.calls.push(['set', v, t]);
  }
  exponentialRampToValueAtTime(v: number, t: number) {
    this.calls.push(['ramp', v, t]);
  }
  cancelScheduledValues(t: number) {
    this.calls.push(['cancel', 0, t]);
  }
}

class FakeNode {
  connectedTo: unknown[] = [];
  disconnected = false;
  connect(node: unknown) {
    this.connectedTo.push(node);
  }
  disconnect() {
    this.disconnected = true;
  }
}

export class FakeGain extends FakeNode {
  gain = new FakeParam(1);
}

export class FakeOscillator extends FakeNode {
  type = 'sine';
  frequency = new FakeParam(440);
  started?: number;
  stopped?: number;
  start(t: number) {
    this.started = t;
  }
  stop(t: number) {
    this.stopped = t;
  }
}

export class FakeBufferSource extends FakeNode {
  buffer: unknown = null;
  loop = false;
  started = false;
  stopped = false;
  start() {
    this.started = true;
  }
  stop() {
    this.stopped = true;
  }
}

export class FakeAudioContext {
  currentTime = 10;
  sampleRate = 100;
  state: 'running' | 'suspended' = 'running';
  destination = {};
  gains: FakeGain[] = [];
  oscillators: FakeOscillator[] = [];
  sources: FakeBufferSource[] = [];
  decodes = 0;
  resume() {
    this.state = 'running';
    return Promise.resolve();
  }
  createGain() {
    const g = new FakeGain();
    this.gains.push(g);
    return g;
  }
  createOscillator() {
    const o = new FakeOscillator();
    this.oscillators.push(o);
    return o;
  }
  createBufferSource() {
    const s = new FakeBufferSource();
    this.sources.push(s);
    return s;
  }
  createBuffer(channels: number, frames: number, rate: number) {
    const data = Array.from({ length: channels }, () => new Float32Array(frames));
    return {
      numberOfChannels: channels,
      length: frames,
      sampleRate: rate,
      copyToChannel: (d: Float32Array, c: number) => data[c].set(d),
      getChannelData: (c: number) => data[c],
    };
  }
  async decodeAudioData(_bytes: ArrayBuffer) {
    this.decodes++;
    const frames = 1000;
    const ch = Float32Array.from({ length: frames }, (_, i) => Math.sin(i / 10));
    return { numberOfChannels: 1, length: frames, sampleRate: this.sampleRate, getChannelData: () => ch };
  }
}
