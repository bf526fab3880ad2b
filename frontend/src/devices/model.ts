// The records of the console face's audio and Bluetooth pickers, as the
// program sends them.

// An output ("render") or input ("capture") of the sound server.
export interface AudioDevice {
  id: string;
  name: string;
  dataFlow: 'render' | 'capture';
  isDefault: boolean;
}

// The default output's volume: `level` 0..1, `step` 0..stepCount-1.
export interface VolumeInfo {
  level: number;
  muted: boolean;
  step: number;
  stepCount: number;
}

export interface BluetoothDevice {
  id: string; // 12 hex digits, the id every Bluetooth operation takes
  address: string; // "AA:BB:CC:DD:EE:FF"
  name: string;
  connected: boolean;
  paired: boolean;
  remembered: boolean;
  isAudio: boolean;
  classHex: string;
}

export interface ConnectResult {
  ok: boolean;
  status: 'connected' | 'not-paired' | 'unreachable' | 'no-audio-profile' | 'error';
  detail: string;
}

// One active monitor (also the payload element of "display:changed").
export interface Monitor {
  id: string;
  name: string;
  width: number;
  height: number;
  positionX: number;
  positionY: number;
  isPrimary: boolean;
  isEnabled: boolean;
}

// The monitors and the virtual desktop (x, y, width, height) while a pick
// spans the window over all of them.
export interface MonitorPickPrep {
  monitors: Monitor[];
  vx: number;
  vy: number;
  vw: number;
  vh: number;
}
