/** Rounds to the nearest integer with halves going up, on the exact value. */
export function roundHalfUp(x: number): number {
  return Math.floor(x + 0.5);
}

/**
 * Token figures: the integer below 1,000, then thousands with one decimal
 * below 10,000 and none from there on, followed by "k".
 */
export function shortNumber(n: number): string {
  if (n < 1000) return String(Math.trunc(n));
  const k = n / 1000;
  if (n < 10000) return `${(roundHalfUp(n / 100) / 10).toFixed(1)}k`;
  return `${roundHalfUp(k)}k`;
}

/** "1 change", "0 changes", "3 changes". */
export function countedWord(n: number, word: string): string {
  return `${n} ${word}${n === 1 ? "" : "s"}`;
}

/** The last non-empty component of a path split at "/" and "\", or the whole path. */
export function projectNameOf(root: string | null): string | null {
  if (root === null) return null;
  const parts = root.split(/[\\/]/).filter((p) => p !== "");
  return parts.length > 0 ? parts[parts.length - 1] : root;
}

/** The message of a failed call: a host failure is its message string, a thrown Error its message. */
export function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/**
 * Text for a box that cuts it at its start (`direction: rtl`), so that a long
 * path keeps its end, the file's name, in view. Left-to-right marks on both
 * sides keep the text's own punctuation where it is: bare, ".github" would
 * show as "github.".
 */
export const cutAtStart = (text: string): string => `\u200e${text}\u200e`;
