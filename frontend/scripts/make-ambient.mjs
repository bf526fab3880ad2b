#!/usr/bin/env node
// Writes public/assets/ambient.mp3, the calm music the console face loops: a
// slow pad of four chords in D minor with soft bell notes over it and a wide
// stereo echo, about 132 s at 48 kHz, encoded by lame as joint-stereo
// 256 kbit/s MPEG-1 Layer III (4,226,304 bytes). The page drops the first and
// last 15 s and crossfades the rest into a seamless loop, so the track needs no
// careful ending.
//
// The result depends only on this file (a seeded random generator), so it is
// made again only when this file changes.

import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const outDir = join(here, '..', 'public', 'assets');
const outFile = join(outDir, 'ambient.mp3');
const stampFile = join(here, '..', '.cache', 'ambient-stamp');

const stamp = createHash('sha256')
  .update(readFileSync(fileURLToPath(import.meta.url)))
  .digest('hex');
if (existsSync(outFile) && existsSync(stampFile) && readFileSync(stampFile, 'utf8') === stamp) process.exit(0);

const rate = 48000;
const seconds = 132;
// One MPEG frame (1152 samples) more than 132 s: with lame's Info frame and
// padding the file is then 5,503 frames of 768 bytes, 4,226,304 bytes.
const frames = rate * seconds + 1152;
const left = new Float32Array(frames);
const right = new Float32Array(frames);

// ---- tools ----

const tableSize = 8192;
const sine = new Float32Array(tableSize + 1);
for (let i = 0; i <= tableSize; i++) sine[i] = Math.sin((2 * Math.PI * i) / tableSize);
function sinTurns(turns) {
  const x = (turns - Math.floor(turns)) * tableSize;
  const i = x | 0;
  return sine[i] + (sine[i + 1] - sine[i]) * (x - i);
}

let seed = 0x5eed1234;
function random() {
  // mulberry32
  seed = (seed + 0x6d2b79f5) | 0;
  let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
  t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}

const hz = (midi) => 440 * 2 ** ((midi - 69) / 12);

// ---- the pad: four chords, 11 s each, overlapping by their slow swells ----

const chords = [
  [38, 50, 57, 60, 64], // Dm9
  [34, 46, 53, 57, 60], // Bbmaj9
  [41, 48, 57, 60, 64], // Fmaj7
  [36, 48, 55, 62, 64], // Cadd9
];
const chordSeconds = 11;
const swellIn = 3.5;
const swellOut = 5;

function padNote(midi, start, length, pan, level) {
  const f = hz(midi);
  const detune = 2 ** (4 / 1200);
  const tremolo = 0.07 + random() * 0.08;
  const tremoloPhase = random();
  const from = Math.max(0, Math.floor(start * rate));
  const to = Math.min(frames, Math.floor((start + length + swellOut) * rate));
  const gl = Math.cos((pan * Math.PI) / 4 + Math.PI / 4);
  const gr = Math.sin((pan * Math.PI) / 4 + Math.PI / 4);
  for (let n = from; n < to; n++) {
    const t = n / rate - start;
    let env;
    if (t < swellIn) env = 0.5 - 0.5 * Math.cos((Math.PI * t) / swellIn);
    else if (t < length) env = 1;
    else env = 0.5 + 0.5 * Math.cos((Math.PI * (t - length)) / swellOut);
    const trem = 0.85 + 0.15 * sinTurns(tremolo * t + tremoloPhase);
    const v =
      sinTurns(f * t) +
      sinTurns(f * detune * t + 0.31) +
      0.25 * sinTurns(2 * f * t + 0.17) +
      0.08 * sinTurns(3 * f * t + 0.53);
    const s = v * env * trem * level;
    left[n] += s * gl;
    right[n] += s * gr;
  }
}

for (let c = 0, start = 0; start < seconds; c++, start += chordSeconds) {
  const chord = chords[c % chords.length];
  chord.forEach((midi, i) => {
    const pan = chord.length > 1 ? (i / (chord.length - 1)) * 1.2 - 0.6 : 0;
    const level = (midi < 45 ? 0.11 : 0.07) * (1 - (midi - 34) / 120);
    padNote(midi, start, chordSeconds, pan, level);
  });
}

// ---- bells: sparse notes of the D minor pentatonic, two octaves up ----

const bellScale = [74, 77, 79, 81, 84, 86];
function bell(midi, start, pan, level) {
  const f = hz(midi);
  const from = Math.floor(start * rate);
  const to = Math.min(frames, from + Math.floor(4 * rate));
  const gl = Math.cos((pan * Math.PI) / 4 + Math.PI / 4);
  const gr = Math.sin((pan * Math.PI) / 4 + Math.PI / 4);
  for (let n = from; n < to; n++) {
    const t = (n - from) / rate;
    const env = Math.min(1, t / 0.012) * Math.exp(-t / 1.1);
    const v =
      sinTurns(f * t) +
      0.3 * sinTurns(2.0 * f * t) * Math.exp(-t / 0.4) +
      0.12 * sinTurns(3.01 * f * t) * Math.exp(-t / 0.25);
    const s = v * env * level;
    left[n] += s * gl;
    right[n] += s * gr;
  }
}

let note = 2;
for (let start = 4; start < seconds - 4; start += 2.75) {
  if (random() < 0.45) continue;
  note = Math.max(0, Math.min(bellScale.length - 1, note + Math.round(random() * 4 - 2)));
  bell(bellScale[note], start + random() * 0.3, random() * 1.4 - 0.7, 0.05 + random() * 0.03);
}

// ---- a wide echo: crossed feedback delays ----

{
  const dl = Math.floor(0.43 * rate);
  const dr = Math.floor(0.61 * rate);
  const feedback = 0.38;
  const mix = 0.35;
  const bufL = new Float32Array(dl);
  const bufR = new Float32Array(dr);
  let il = 0;
  let ir = 0;
  let lowL = 0;
  let lowR = 0;
  for (let n = 0; n < frames; n++) {
    const outL = bufL[il];
    const outR = bufR[ir];
    // a gentle low-pass inside the loop darkens each repeat
    lowL += 0.35 * (outR - lowL);
    lowR += 0.35 * (outL - lowR);
    bufL[il] = left[n] + lowL * feedback;
    bufR[ir] = right[n] + lowR * feedback;
    left[n] += outL * mix;
    right[n] += outR * mix;
    il = (il + 1) % dl;
    ir = (ir + 1) % dr;
  }
}

// ---- level: soft fades at both ends, peak at -6 dBFS ----

const edge = 3 * rate;
let peak = 0;
for (let n = 0; n < frames; n++) {
  const g = Math.min(1, n / edge, (frames - 1 - n) / edge);
  left[n] *= g;
  right[n] *= g;
  peak = Math.max(peak, Math.abs(left[n]), Math.abs(right[n]));
}
const scale = peak > 0 ? 0.5 / peak : 1;

// ---- 16-bit WAV, then lame ----

const wav = Buffer.alloc(44 + frames * 4);
wav.write('RIFF', 0);
wav.writeUInt32LE(36 + frames * 4, 4);
wav.write('WAVE', 8);
wav.write('fmt ', 12);
wav.writeUInt32LE(16, 16);
wav.writeUInt16LE(1, 20); // PCM
wav.writeUInt16LE(2, 22); // channels
wav.writeUInt32LE(rate, 24);
wav.writeUInt32LE(rate * 4, 28);
wav.writeUInt16LE(4, 32);
wav.writeUInt16LE(16, 34);
wav.write('data', 36);
wav.writeUInt32LE(frames * 4, 40);
for (let n = 0, o = 44; n < frames; n++, o += 4) {
  wav.writeInt16LE(Math.round(Math.max(-1, Math.min(1, left[n] * scale)) * 32767), o);
  wav.writeInt16LE(Math.round(Math.max(-1, Math.min(1, right[n] * scale)) * 32767), o + 2);
}

const work = mkdtempSync(join(tmpdir(), 'velmorant-ambient-'));
try {
  const wavFile = join(work, 'ambient.wav');
  writeFileSync(wavFile, wav);
  mkdirSync(outDir, { recursive: true });
  try {
    execFileSync('lame', ['--quiet', '-m', 'j', '-b', '256', '--cbr', '--resample', '48', wavFile, outFile], {
      stdio: ['ignore', 'inherit', 'inherit'],
    });
  } catch (err) {
    if (err.code === 'ENOENT') {
      console.error('make-ambient: the MP3 encoder "lame" is missing; scripts/bootstrap installs it');
      process.exit(1);
    }
    throw err;
  }
  mkdirSync(dirname(stampFile), { recursive: true });
  writeFileSync(stampFile, stamp);
} finally {
  rmSync(work, { recursive: true, force: true });
}
