import { describe, expect, it } from 'vitest';
import { createFakeBridge, flush } from '../testing/fakeBridge';
import { createControllerBus, createThrottle, gridMove, relabel, type NavDir } from './bus';

describe('relabel', () => {
  const storageHint = '↑↓←→ выбор · A — выбрать · LB/RB — группы · X — пересчитать размеры · B — закрыть';
  it.each([
    ['playstation', storageHint, '↑↓←→ выбор · ✕ — выбрать · L1/R1 — группы · □ — пересчитать размеры · ○ — закрыть'],
    ['xbox', storageHint, storageHint],
    ['', 'A — открыть', 'A — открыть'],
    ['playstation', 'Start — меню, Back — назад, Y — поиск', 'Options — меню, Share — назад, △ — поиск'],
    // Names joined to Latin letters, digits or underscores are other words.
    ['playstation', 'LBA AB B2 _X Xbox', 'LBA AB B2 _X Xbox'],
    ['playstation', 'нажмиA', 'нажми✕'],
  ])('%s: %s', (kind, text, want) => {
    expect(relabel(text, kind)).toBe(want);
  });
});

describe('grid moves', () => {
  // 13 tiles in 5 columns: rows 0-4, 5-9, 10-12.
  it.each<[number, NavDir, number, number]>([
    [0, 'left', 5, 0],
    [0, 'up', 5, 0],
    [3, 'up', 5, 0],
    [12, 'right', 5, 12],
    [10, 'down', 5, 12],
    [7, 'down', 5, 12],
    [6, 'down', 5, 11],
    [6, 'up', 5, 1],
    [6, 'right', 5, 7],
    // The next move after a narrowing from 6 to 4 columns jumps by 4.
    [1, 'down', 4, 5],
    [1, 'down', 0, 2],
  ])('from %i %s with %i columns lands on %i', (from, dir, columns, want) => {
    expect(gridMove(from, dir, 13, columns)).toBe(want);
  });
});

describe('throttle', () => {
  it('lets through moves at least 100 ms after the last one it let through', () => {
    let now = 1000;
    const gate = createThrottle(100, () => now);
    const seen = [0, 50, 99, 100, 150, 260].map((t) => ((now = 1000 + t), gate()));
    expect(seen).toEqual([true, false, false, true, false, true]);
  });
});

describe('controller bus', () => {
  it('keeps the learnt kind on a connect without one, and empties it on a disconnect', async () => {
    const fake = createFakeBridge({ GetControllerKind: () => 'playstation' });
    const bus = createControllerBus(fake.App, fake.on);
    const kinds: string[] = [];
    bus.onKind((k) => kinds.push(k));
    await flush();
    fake.emit('controller:state', { connected: true, kind: '' });
    expect([bus.connected(), bus.kind()]).toEqual([true, 'playstation']);
    fake.emit('controller:state', { connected: false, kind: 'playstation' });
    expect([bus.connected(), bus.kind()]).toEqual([false, '']);
    fake.emit('controller:state', { connected: true, kind: 'xbox' });
    expect(kinds).toEqual(['playstation', '', 'xbox']);
  });

  it('reads scroll amounts as numbers and drops a still stick', () => {
    const fake = createFakeBridge();
    const bus = createControllerBus(fake.App, fake.on);
    const got: unknown[] = [];
    bus.onScroll((a) => got.push(a));
    for (const p of [{ dx: 0, dy: 0 }, { dx: '2' }, { dy: 'x', dx: 0 }, { dx: 0.5, dy: -1 }])
      fake.emit('controller:scroll', p);
    expect(got).toEqual([
      { dx: 2, dy: 0 },
      { dx: 0.5, dy: -1 },
    ]);
  });

  it('holds one event subscription while screens listen, none after they leave', () => {
    const fake = createFakeBridge();
    const bus = createControllerBus(fake.App, fake.on);
    const got: string[] = [];
    const offA = bus.onButton((b) => got.push(`a:${b}`));
    const offB = bus.onButton((b) => got.push(`b:${b}`));
    expect(fake.listenerCount('controller:button')).toBe(1);
    fake.emit('controller:button', { button: 'a' });
    fake.emit('controller:button', { button: '' });
    offA();
    offB();
    expect(fake.listenerCount('controller:button')).toBe(0);
    expect(got).toEqual(['a:a', 'b:a']);
  });

  it('takes the asked connection answer only when it differs', async () => {
    const fake = createFakeBridge({ IsControllerConnected: () => true });
    const bus = createControllerBus(fake.App, fake.on);
    const seen: boolean[] = [];
    bus.onConnected((c) => seen.push(c));
    bus.refreshConnected();
    await flush();
    bus.refreshConnected();
    await flush();
    expect(seen).toEqual([true]);
  });
});
