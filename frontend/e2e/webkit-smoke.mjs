#!/usr/bin/env node
// The console face's smoke run in WebKitGTK under Xvfb: starts the stand-in
// program, runs webkit-smoke.py against it in a private X server and passes
// its result on. Run after `npm run build`.

import { spawn } from 'node:child_process';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startStandIn } from './standin.mjs';

const here = dirname(fileURLToPath(import.meta.url));

const games = Array.from({ length: 12 }, (_, i) => ({
  game: { id: `g${i}`, name: `Game ${i + 1}`, lastPlayedAt: 1_700_000_000 - i, coverPath: `c${i}.png` },
  installed: true,
  installations: [{ id: `i${i}`, source: 'steam' }],
}));
const standIn = await startStandIn({ answers: { ListGames: () => games } });
const env = { ...process.env };
delete env.WAYLAND_DISPLAY;
const child = spawn(
  'xvfb-run',
  ['-a', '-s', '-screen 0 1280x720x24', '/usr/bin/python3', join(here, 'webkit-smoke.py'), standIn.url],
  { stdio: 'inherit', env },
);
const code = await new Promise((r) => child.on('exit', (c) => r(c ?? 1)));
await standIn.close();
console.log(code === 0 ? 'webkit smoke passed' : 'webkit smoke failed');
process.exit(code);
