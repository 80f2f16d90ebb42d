// Local storage through guarded calls: storage that is unavailable, refused or
// full reads as absent and drops writes, so the page goes on with its defaults.

function store(): Storage | null {
  try {
    return typeof window === "undefined" ? null : window.localStorage;
  } catch {
    return null;
  }
}

export function readStorage(key: string): string | null {
  try {
    return store()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeStorage(key: string, value: string): void {
  try {
    store()?.setItem(key, value);
  } catch {
    // Full or refused: the value lives only in memory this time.
  }
}

export function removeStorage(key: string): void {
  try {
    store()?.removeItem(key);
  } catch {
    // Refused: nothing to do.
  }
}

/** Every key the page stores under; nothing else writes to local storage. */
export const STORAGE_KEYS = {
  project: "quorvallen.project",
  onboarded: "quorvallen.onboarded",
  settings: "quorvallen.settings",
  isolate: "quorvallen.isolate",
  tierOverride: "quorvallen.tierOverride",
  mapPanel: "quorvallen.mapPanel",
  /** The agent last chosen in the board's task composer. */
  boardAgent: "quorvallen.board.agent",
  /** Followed by the project root: the unsent commit message of that project. */
  commitPrefix: "quorvallen.commit.",
  /** The open panes of a project, for Reopen. */
  session: (root: string | null) => `quorvallen.session.${root ?? ""}`,
} as const;
