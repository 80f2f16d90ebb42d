// Text the user has typed and not saved (a Code tab's edits). Closing the
// window or opening another project drops it, so the frame asks first.

type Source = () => string[];

const sources = new Set<Source>();

/** Adds a source of unsaved files' names; answers the way to take it back. */
export function keepsUnsaved(source: Source): () => void {
  sources.add(source);
  return () => void sources.delete(source);
}

/** The names of every file with unsaved changes, now. */
export function unsavedNames(): string[] {
  return [...sources].flatMap((source) => source());
}

export type Leaving = "close" | "open";

/** The question asked before `leaving` drops the unsaved files `names`. */
export function leaveQuestion(names: string[], leaving: Leaving): string {
  const what = names.length === 1 ? `${names[0]} has unsaved changes.` : `${names.length} files have unsaved changes.`;
  return `${what} ${leaving === "close" ? "Close the window anyway?" : "Open another project anyway?"}`;
}
