// Texts of the console's update dialog.

// The download size in MB with one decimal, or "?" when unknown.
export function sizeText(info: { assetSize?: unknown; [field: string]: unknown } | null | undefined): string {
  const bytes = Number(info?.assetSize);
  if (!Number.isFinite(bytes) || bytes <= 0) return '?';
  return (bytes / 1024 / 1024).toFixed(1);
}

export const notesLimit = 480;

// The release notes as shown: trimmed, cut after 480 characters with "…";
// empty when there is nothing but blanks.
export function notesText(notes: unknown): string {
  const text = typeof notes === 'string' ? notes.trim() : '';
  return text.length > notesLimit ? text.slice(0, notesLimit) + '…' : text;
}
