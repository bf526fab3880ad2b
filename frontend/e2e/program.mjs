// The pieces the end-to-end checks and the benchmarks share: starting the
// real program on a temporary machine and reading its page address, stopping
// it, a generated library of games in its database, and a headless chromium
// with a private profile.

import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, symlinkSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';

export const uiLineTimeoutMs = 60_000;
const uiLine = /^Velmorant UI: (http:\/\/127\.0\.0\.1:\d+\/#token=[0-9a-fA-F]{64})\s*$/;

// The test build of the program (app/e2e: the same program over loopback fakes
// of the store services and a scripted device layer): $VELMORANT_E2E_BIN, else
// velmorant-e2e in the build folder of `bin` (the shipped program); '' when
// neither is known.
export function testBuildPath(bin) {
  if (process.env.VELMORANT_E2E_BIN) return process.env.VELMORANT_E2E_BIN;
  return bin ? join(dirname(bin), 'e2e', 'velmorant-e2e') : '';
}

// Starts `bin` with `env` and `args` and resolves with {child, address}: the
// page address from its UI line, or null (with the reason logged) when none
// came in time or the program ended first.
export function startProgram(bin, env, args = []) {
  return new Promise((resolvePromise) => {
    const stderr = [];
    const child = spawn(bin, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let settled = false;
    const done = (address, why) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      if (why)
        console.log(`e2e: ${why}${stderr.length ? `; its last error output:\n${stderr.join('').slice(-2000)}` : ''}`);
      resolvePromise({ child, address });
    };
    const timer = setTimeout(
      () => done(null, `no "Velmorant UI: " line within ${uiLineTimeoutMs / 1000} s`),
      uiLineTimeoutMs,
    );
    child.on('error', (err) => done(null, `cannot start ${bin}: ${err.message}`));
    child.on('exit', (code, signal) =>
      done(null, `the program ended (${signal ?? `exit ${code}`}) before its UI line`),
    );
    child.stderr.on('data', (chunk) => {
      stderr.push(String(chunk));
      if (stderr.length > 50) stderr.shift();
    });
    createInterface({ input: child.stdout }).on('line', (line) => {
      const m = uiLine.exec(line);
      if (m) done(m[1]);
    });
  });
}

// Ends the program with SIGTERM (SIGKILL after 5 s) and waits for it.
export async function stopProgram(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((r) => child.once('exit', r));
  child.kill('SIGTERM');
  const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
  await exited;
  clearTimeout(timer);
}

// A headless chromium with a private profile whose page reaches only the
// loopback interface: a request anywhere else (a store's picture host, say)
// is aborted, as it would fail on a machine without a network.
export async function launchBrowser(executablePath, profileDir) {
  const context = await chromium.launchPersistentContext(profileDir, {
    executablePath,
    headless: true,
    viewport: { width: 1280, height: 800 },
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      // Everything but loopback goes to a proxy that is not there (loopback
      // never uses a proxy), and no host name but the loopback address
      // resolves. The browser refuses the request itself, so the page's own
      // requests pass without a detour through the test process.
      '--proxy-server=http://127.0.0.1:9',
      '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1',
    ],
  });
  return context;
}

// Makes the bare machine under `work`: a prefix with C: (drive_c) and Z: (/),
// and private settings, data, runtime and browser-profile folders. Returns the
// program's environment for it (no display, so the program runs headless).
export function bareMachine(work) {
  const prefix = join(work, 'prefix');
  mkdirSync(join(prefix, 'drive_c', 'users', 'player'), { recursive: true });
  mkdirSync(join(prefix, 'dosdevices'), { recursive: true });
  symlinkSync('../drive_c', join(prefix, 'dosdevices', 'c:'));
  symlinkSync('/', join(prefix, 'dosdevices', 'z:'));
  for (const d of ['config', 'data', 'runtime', 'profile']) mkdirSync(join(work, d), { mode: 0o700 });
  const env = { ...process.env };
  for (const name of ['DISPLAY', 'WAYLAND_DISPLAY', 'WINEPREFIX']) delete env[name];
  Object.assign(env, {
    VELMORANT_PREFIX: prefix,
    XDG_CONFIG_HOME: join(work, 'config'),
    XDG_DATA_HOME: join(work, 'data'),
    XDG_RUNTIME_DIR: join(work, 'runtime'),
  });
  return { prefix, env };
}

// A 1x1 PNG: the cover route serves it like any artwork file.
const png = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==',
  'base64',
);

// Gives the machine under `work` (made by bareMachine, environment `env`) a
// library of `games` generated games, "Bench Game 0001" on, each installed
// once under C:\Games\Bench NNNN (ids game_%016x and inst_%016x), the first
// `withCovers` with a cover in the cover cache; with `onDisk`, each game's
// folder and an empty game.exe are there too (the console face shows only
// games found on the disk). A first run of `bin` (with `args`) makes the
// database; the rows, and `extraSql` after them, go in while it is stopped.
// Returns the program's data folder.
export async function prepareLibrary(
  bin,
  work,
  env,
  { games, withCovers = 0, onDisk = false, args = [], extraSql = '' },
) {
  const { child } = await startProgram(bin, env, args);
  await stopProgram(child);
  const data = join(work, 'data', 'velmorant');
  const sql = `
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${games})
INSERT INTO games (id, name, slug, cover_path, created_at, updated_at, last_played_at, total_play_seconds)
SELECT printf('game_%016x', i), printf('Bench Game %04d', i), printf('bench-game-%04d', i),
       CASE WHEN i <= ${withCovers} THEN printf('cover_%04d.png', i) END,
       1700000000, 1700000000, 1700000000 + i * 60, i * 37 FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${games})
INSERT INTO installations (id, game_id, source, root_path, exe_path, last_seen_at)
SELECT printf('inst_%016x', i), printf('game_%016x', i),
       CASE i % 3 WHEN 0 THEN 'steam' WHEN 1 THEN 'gog' ELSE 'standalone' END,
       printf('C:\\Games\\Bench %04d', i), printf('C:\\Games\\Bench %04d\\game.exe', i), 1700000000 FROM n;
${extraSql}`;
  execFileSync('sqlite3', [join(data, 'velmorant.db')], { input: sql });
  const covers = join(data, 'cache', 'covers');
  mkdirSync(covers, { recursive: true });
  for (let i = 1; i <= withCovers; i++) writeFileSync(join(covers, `cover_${String(i).padStart(4, '0')}.png`), png);
  for (let i = 1; onDisk && i <= games; i++) {
    const folder = join(work, 'prefix', 'drive_c', 'Games', `Bench ${String(i).padStart(4, '0')}`);
    mkdirSync(folder, { recursive: true });
    writeFileSync(join(folder, 'game.exe'), '');
  }
  return data;
}
