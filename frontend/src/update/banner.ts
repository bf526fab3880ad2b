// What the program-update strip shows of an offer, apart from its buttons.

// How much of the release notes the strip shows before cutting them.
export const notesLimit = 240;
// The pause between a successful update and the restart, for the toast.
export const restartDelayMs = 2000;

// The archive's size in MB with one decimal, or "?" when the offer has none.
export function sizeText(info: { readonly [field: string]: unknown }): string {
  const bytes = Number(info.assetSize);
  if (!info.assetSize || !Number.isFinite(bytes) || bytes <= 0) return '?';
  return (bytes / 1024 / 1024).toFixed(1);
}

// The notes' first 240 characters, with "…" when they are longer.
export function notesPreview(notes: string): string {
  const chars = [...notes];
  return chars.length > notesLimit ? chars.slice(0, notesLimit).join('') + '…' : notes;
}
