// The records of the settings page's gamepad section, as the program sends
// them.

// One of the four pad slots.
export interface PadSlot {
  slot: number;
  connected: boolean;
  vid: number;
  pid: number;
  name: string;
  virtual: boolean;
}

// One pad of the device tree.
export interface PadDevice {
  name: string;
  instanceId: string; // what RebuildPad takes
  vid: number;
  pid: number;
  kind: 'xinput' | 'playstation' | 'steam';
  bus: 'usb' | 'bluetooth' | 'virtual' | 'other';
  virtualBy: string; // empty for a real pad
  slot: number; // -1 when no slot is known
  rebuild: boolean; // whether RebuildPad can rebuild it
  slotHow: 'led' | 'only-pad' | '';
  ig: number;
  xinput: boolean;
}

// Each part is null when it could not be read; `error` says why the slots
// could not be read, or that the controller service is not running.
export interface GamepadReport {
  slots: PadSlot[] | null;
  devices: PadDevice[] | null;
  vigemPads: number;
  hid: string[] | null;
  sources: string[] | null;
  kind: string;
  error?: string;
}

// The number of pads before and after a repair.
export interface PadRepairResult {
  before: number;
  after: number;
  note?: string;
}
