// A small stand-in for the program, for the console face's runs that need
// the page without the program (the smoke run in WebKitGTK; shell.mjs checks
// the face, and console-bench.mjs times it, on the program itself): it
// serves the built page (frontend/dist), answers bound calls from a table the
// run gives (every call is recorded), sends events down the page's event
// stream and serves a one-pixel picture for every cover. Power operations
// only write to a journal; nothing here touches the machine.
//
//   const s = await startStandIn({ answers: { ListGames: () => games } });
//   page.goto(s.url); s.emit('controller:button', { button: 'a' }); s.callsOf('LaunchGame');

import { createServer } from 'node:http';
import { readFileSync, existsSync } from 'node:fs';
import { dirname, join, normalize, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const dist = resolve(here, '..', 'dist');
const png = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==',
  'base64',
);
const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.mp3': 'audio/mpeg' };

// Answers every screen of the console face needs, on a machine with two
// monitors, no controller and nothing else; `answers` replaces any of them.
export function defaultAnswers(journal, emit) {
  const monitor = (id, x, primary) => ({
    id,
    name: `Monitor ${id}`,
    width: 1920,
    height: 1080,
    positionX: x,
    positionY: 0,
    isPrimary: primary,
    isEnabled: true,
  });
  return {
    GetShellModeStatus: () => ({ watchdogPresent: true, registered: true, runningAsShell: true }),
    GetConfig: () => ({ language: 'ru' }),
    ListGames: () => [],
    GetRunState: () => ({ phase: 'idle' }),
    GetCachedUpdate: () => null,
    GetSwitchStatus: () => ({ connected: false }),
    GetStreamingStatus: () => null,
    GetControllerKind: () => '',
    IsControllerConnected: () => false,
    IsScanning: () => false,
    PrepareMonitorPick: () => ({
      monitors: [monitor('\\\\.\\DISPLAY1', 0, true), monitor('\\\\.\\DISPLAY2', 1920, false)],
      vx: 0,
      vy: 0,
      vw: 3840,
      vh: 1080,
    }),
    FinishMonitorPick: () => null,
    CancelMonitorPick: () => null,
    MakeSoleMonitor: () => null,
    RestoreMonitorConfig: () => void journal.push('restore monitors'),
    ListAudioDevices: () => [
      { id: 'sink.hdmi', name: 'HDMI / TV', dataFlow: 'render', isDefault: true },
      { id: 'sink.usb', name: 'USB headset', dataFlow: 'render', isDefault: false },
      { id: 'source.usb', name: 'USB headset mic', dataFlow: 'capture', isDefault: true },
    ],
    GetVolume: () => ({ level: 0.62, muted: false, step: 31, stepCount: 50 }),
    ListBluetoothDevices: () => [
      {
        id: 'aabbccddeeff',
        address: 'AA:BB:CC:DD:EE:FF',
        name: 'Headphones',
        connected: true,
        paired: true,
        remembered: true,
        isAudio: true,
        classHex: '0x240404',
      },
    ],
    ScanBluetoothDevices: () => null,
    LockWorkstation: () => void journal.push('lock'),
    SleepWorkstation: () => void journal.push('sleep'),
    // The program restores the secondary monitors before it reboots.
    RebootWorkstation: () => void journal.push('restore monitors', 'reboot'),
    ApplyUpdate: () => null,
    SkipUpdate: () => null,
    RestartApp: () => null,
    ListSwitchBackups: () => [],
    GetStorageOverview: () => ({ drives: [], items: [] }),
    GetAggregatedLibrary: () => [],
    ListStoreAccounts: () => [],
    GetStoreClients: () => [],
    Toast: (level, message) => void emit('toast', { level, message }),
    MinimizeSelf: () => null,
    RestoreSelf: () => null,
    ListPlaySessions: () => [],
  };
}

export async function startStandIn({ answers = {} } = {}) {
  const journal = [];
  const calls = [];
  const streams = new Set();
  const emit = (name, payload = null) => {
    const data = `data: ${JSON.stringify({ name, payload })}\n\n`;
    for (const res of streams) res.write(data);
  };
  const table = { ...defaultAnswers(journal, emit), ...answers };

  const server = createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    if (url.pathname === '/__bridge/call' && req.method === 'POST') {
      let body = '';
      req.on('data', (c) => (body += c));
      req.on('end', async () => {
        const { method, args } = JSON.parse(body);
        calls.push({ method, args });
        const answer = table[method];
        let reply;
        try {
          reply =
            answer === undefined
              ? { error: `unknown method ${method}` }
              : { result: (typeof answer === 'function' ? await answer(...args) : answer) ?? null };
        } catch (err) {
          reply = { error: err instanceof Error ? err.message : String(err) };
        }
        res.writeHead(200, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify(reply));
      });
      return;
    }
    if (url.pathname === '/__bridge/events') {
      res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-store' });
      res.write(': open\n\n');
      streams.add(res);
      req.on('close', () => streams.delete(res));
      return;
    }
    if (url.pathname.startsWith('/covers/')) {
      res.writeHead(200, { 'Content-Type': 'image/png' });
      res.end(png);
      return;
    }
    const path = normalize(join(dist, url.pathname === '/' ? 'index.html' : url.pathname));
    if (!path.startsWith(dist) || !existsSync(path)) {
      res.writeHead(404);
      res.end('404 page not found');
      return;
    }
    res.writeHead(200, { 'Content-Type': types[path.slice(path.lastIndexOf('.'))] ?? 'application/octet-stream' });
    res.end(readFileSync(path));
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}/#token=standin`,
    emit,
    calls,
    journal,
    answers: table,
    callsOf: (method) => calls.filter((c) => c.method === method).map((c) => c.args),
    // Whether the page's event stream is connected.
    listening: () => streams.size > 0,
    close: () =>
      new Promise((r) => {
        for (const s of streams) s.end();
        server.close(r);
      }),
  };
}
