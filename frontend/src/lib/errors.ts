// The text of a rejected bound call: the program's error text, unchanged.
export function errorText(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}
