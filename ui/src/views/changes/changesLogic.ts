// What the Changes view derives from the git state: the flat file list, the
// selection kept across refreshes, the commit count and the action texts.
import type { AgentInfo, ChangedFile, GitStatus, Worktree } from "../../host/commands";
import { agentTones, toneFor, type Tone } from "../../lib/agentTones";
import { readStorage, removeStorage, STORAGE_KEYS, writeStorage } from "../../lib/storage";
import { splitPath } from "./diffLogic";

export type Source = "worktree" | "index" | "untracked";
export type Entry = { file: ChangedFile; source: Source };

export type Selection =
  | null
  | { type: "file"; path: string; source: Source }
  | { type: "worktree"; name: string; path: string | null }
  | { type: "checkpoint"; id: string };

export type BusyAction = "stage" | "unstage" | "discard" | "commit" | "merge" | "remove" | "restore" | "checkpoint" | "init";

/** Conflicts, then staged, then unstaged entries; a path may appear staged and unstaged. */
export function flatList(status: GitStatus | null): Entry[] {
  if (!status?.repo) return [];
  return [
    ...status.conflicts.map((file) => ({ file, source: "worktree" as const })),
    ...status.staged.map((file) => ({ file, source: "index" as const })),
    ...status.unstaged.map((file) => ({ file, source: file.kind === "untracked" ? ("untracked" as const) : ("worktree" as const) })),
  ];
}

// Heights in the side list (see changes.css): rows and heads exactly, the
// others as expected until they are measured.
export const ROW_PX = 28;
const HEAD_PX = 22;
const GROUP_GAP_PX = 16;
const QUIET_PX = 44;
const WORKTREE_PX = 46;
const CHECKPOINT_PX = 44;
/** Checkpoints listed in the side list, newest first. */
export const CHECKPOINTS_SHOWN = 12;

export type HeadLink = "unstage-all" | "stage-all" | "save";
export type RowGroup = "conflict" | "staged" | "change";
/** What an empty part of the side list says. */
export type QuietText = "everything-staged" | "no-changes" | "no-worktrees" | "no-checkpoints";
/** One item of the side list, described; drawn only while in view. */
export type SideItem = { key: string; size: number; measure?: boolean } & (
  | { kind: "head"; label: string; danger?: boolean; first: boolean; link?: HeadLink }
  /** `at`: the entry's place in the flat list. */
  | { kind: "row"; entry: Entry; group: RowGroup; at: number }
  | { kind: "quiet"; text: QuietText }
  | { kind: "worktree"; w: Worktree }
  | { kind: "checkpoints" }
);

export type SideList = {
  items: SideItem[];
  /** The unstaged entries: the CHANGES group. */
  changes: Entry[];
  /** Where each entry's row is among the items. */
  rowOf: ReadonlyMap<Entry, number>;
};

/**
 * The side list's items from the flat list: the file groups (conflicts, staged,
 * changes), the agents' worktrees and the checkpoints, each under its head. A
 * row keeps its key (and so its element) when its file moves to another group;
 * only a path listed twice (staged and changed again) needs a second one.
 */
export function sideList(list: readonly Entry[], status: GitStatus | null, worktrees: readonly Worktree[], checkpoints: number): SideList {
  const items: SideItem[] = [];
  const rowOf = new Map<Entry, number>();
  const head = (label: string, fields: { label: string; danger?: boolean; link?: HeadLink }) =>
    items.push({ kind: "head", key: `\u0000head:${label}`, size: items.length === 0 ? HEAD_PX : HEAD_PX + GROUP_GAP_PX, first: items.length === 0, ...fields });
  const quiet = (key: string, text: QuietText) => items.push({ kind: "quiet", key: `\u0000${key}`, size: QUIET_PX, measure: true, text });
  const conflictFiles = new Set(status?.conflicts ?? []);
  const groups: Record<RowGroup, { entry: Entry; at: number }[]> = { conflict: [], staged: [], change: [] };
  list.forEach((entry, at) => {
    const group = entry.source === "index" ? "staged" : conflictFiles.has(entry.file) ? "conflict" : "change";
    groups[group].push({ entry, at });
  });
  const keyed = new Set<string>();
  const rows = (group: RowGroup) => {
    for (const { entry, at } of groups[group]) {
      const key = keyed.has(entry.file.path) ? `${entry.file.path}\u0000${group}` : entry.file.path;
      keyed.add(entry.file.path);
      rowOf.set(entry, items.length);
      items.push({ kind: "row", key, size: ROW_PX, entry, group, at });
    }
  };
  const conflicts = groups.conflict.length;
  const staged = groups.staged.length;
  const changes = groups.change.length;
  if (conflicts > 0) {
    head("CONFLICTS", { label: `CONFLICTS · ${conflicts}`, danger: true });
    rows("conflict");
  }
  if (staged > 0) {
    head("STAGED", { label: `STAGED · ${staged}`, link: "unstage-all" });
    rows("staged");
  }
  head("CHANGES", { label: `CHANGES · ${changes}`, link: changes > 0 ? "stage-all" : undefined });
  if (changes === 0) quiet("quiet:changes", staged > 0 ? "everything-staged" : "no-changes");
  rows("change");
  head("AGENT WORKTREES", { label: `AGENT WORKTREES${worktrees.length ? ` · ${worktrees.length}` : ""}` });
  if (worktrees.length === 0) quiet("quiet:worktrees", "no-worktrees");
  for (const w of worktrees) items.push({ kind: "worktree", key: `\u0000wt:${w.name}`, size: WORKTREE_PX, measure: true, w });
  head("CHECKPOINTS", { label: "CHECKPOINTS", link: "save" });
  if (checkpoints === 0) quiet("quiet:checkpoints", "no-checkpoints");
  else items.push({ kind: "checkpoints", key: "\u0000checkpoints", size: CHECKPOINT_PX * Math.min(CHECKPOINTS_SHOWN, checkpoints), measure: true });
  return { items, changes: groups.change.map((r) => r.entry), rowOf };
}

/** Staged entries, or every distinct path when nothing is staged. */
export function commitCount(status: GitStatus | null, list: readonly Entry[]): number {
  if (!status?.repo) return 0;
  if (status.staged.length > 0) return status.staged.length;
  return new Set(list.map((e) => e.file.path)).size;
}

/**
 * The file selection after the list changed: the same entry, else the same path
 * under another source, else the entry at the last index (or the last entry).
 * Other selections are left alone.
 */
export function keepSelection(
  list: readonly Entry[],
  selection: Selection,
  lastIndex: number,
): { selection: Selection; index: number } {
  if (selection !== null && selection.type !== "file") return { selection, index: lastIndex };
  if (list.length === 0) return { selection: null, index: lastIndex };
  if (selection) {
    const same = list.findIndex((e) => e.file.path === selection.path && e.source === selection.source);
    if (same >= 0) return { selection, index: same };
    const moved = list.findIndex((e) => e.file.path === selection.path);
    if (moved >= 0) return { selection: select(list[moved]), index: moved };
  }
  const index = Math.min(lastIndex, list.length - 1);
  return { selection: select(list[index]), index };
}

export function select(e: Entry): Selection {
  return { type: "file", path: e.file.path, source: e.source };
}

/** The element id of the flat list's entry at `index`, for the list box's active descendant. */
export const optionId = (index: number) => `changes-file-${index}`;

/** The entry a list key moves to from `at` among `length` entries, or null for other keys. */
export function listKeyTarget(key: string, at: number, length: number): number | null {
  if (length === 0) return null;
  switch (key) {
    case "ArrowDown":
      return Math.min(length - 1, at + 1);
    case "ArrowUp":
      return Math.max(0, at - 1);
    case "Home":
      return 0;
    case "End":
      return length - 1;
    default:
      return null;
  }
}

const commitKey = (root: string) => `${STORAGE_KEYS.commitPrefix}${root}`;

export function loadCommitMessage(root: string): string {
  return readStorage(commitKey(root)) ?? "";
}

export function storeCommitMessage(root: string, text: string): void {
  if (text === "") removeStorage(commitKey(root));
  else writeStorage(commitKey(root), text);
}

/** The warning for a first line past 72 characters, or null. */
export function firstLineHint(message: string): string | null {
  const first = message.split("\n")[0];
  return first.length > 72 ? `First line is ${first.length} characters. Under 72 reads best in git log.` : null;
}

export function commitLabel(count: number, all: boolean, committing: boolean): string {
  if (committing) return "Committing…";
  if (count === 0) return "Nothing to commit";
  return all ? `Commit all ${count}` : `Commit ${count} staged`;
}

const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

export function discardToast(paths: readonly string[]): string {
  return paths.length === 1
    ? `Discarded changes to ${splitPath(paths[0]).name}. A checkpoint was saved first.`
    : `Discarded ${paths.length} files. A checkpoint was saved first.`;
}

export function commitToast(n: number, id: string): string {
  return `Committed ${plural(n, "file", "files")} as ${id}`;
}

export function restoreToast(n: number): string {
  return n === 0 ? "Already at this checkpoint" : `Restored ${plural(n, "file", "files")}. Your previous state is saved as a checkpoint.`;
}

/** " · …" after a checkpoint's time, by its file count. */
export function checkpointSince(files: number | null): string {
  if (files === null) return "";
  if (files === 0) return " · no changes since";
  return ` · ${plural(files, "file changed since", "files changed since")}`;
}

/** The branch line: the branch, "detached at {head}", or "…". */
export function branchText(status: GitStatus): string {
  if (status.branch) return status.branch;
  if (status.head) return `detached at ${status.head}`;
  return "…";
}

export function aheadTitle(n: number): string {
  return `${n} ${n === 1 ? "commit" : "commits"} not pushed`;
}

export function behindTitle(n: number): string {
  return `${n} ${n === 1 ? "commit" : "commits"} to pull`;
}

export function identityValid(name: string, email: string): boolean {
  return name.trim() !== "" && /^.+@.+$/s.test(email);
}

const NAME_TO_ID: Record<string, string> = {
  "claude code": "claude",
  codex: "codex",
  "gemini cli": "gemini",
  gemini: "gemini",
  kimi: "kimi",
  opencode: "opencode",
  hermes: "hermes",
  aider: "aider",
};

/** Tone and monogram of a worktree's agent, from the catalogue or from its display name. */
export function agentLook(displayName: string, catalogue: readonly AgentInfo[]): { tone: Tone; monogram: string } {
  const found = catalogue.find((a) => a.name === displayName);
  if (found) return { tone: toneFor(found.id), monogram: found.monogram };
  const id = NAME_TO_ID[displayName.toLowerCase()];
  const words = displayName.trim().split(/\s+/).filter(Boolean);
  const monogram = (words.length >= 2 ? words[0][0] + words[1][0] : (words[0] ?? "").slice(0, 2)).toUpperCase();
  return { tone: id ? toneFor(id) : agentTones.shell, monogram };
}

/** The branch a worktree merge lands on: the checked-out branch, or "HEAD" when detached. */
export function currentBranch(status: GitStatus | null): string {
  return status?.branch ?? "HEAD";
}

/**
 * The merge goes into whatever is checked out, not necessarily the branch the
 * worktree was made from: say so when the two differ.
 */
export function mergeTargetWarning(fromBranch: string | null, current: string): string | null {
  if (fromBranch === null || fromBranch === current) return null;
  return `Made from ${fromBranch}, but ${current} is checked out now. Merging brings the work into ${current}.`;
}

/** The review header's line under the agent's name. */
export function worktreeLine(w: Pick<Worktree, "branch" | "fromBranch" | "base" | "commits">, current: string): string {
  let line = `${w.branch} · from ${w.fromBranch ?? current} @ ${w.base.slice(0, 7)}`;
  if (w.commits > 0) line += ` · ${plural(w.commits, "commit", "commits")}`;
  return line;
}

/** The conflict banner's text after its bold "Can't merge cleanly.". */
export function conflictText(agent: string, paths: readonly string[]): { before: string; after: string } {
  return { before: ` You and ${agent} both changed ${paths.length === 1 ? "this file" : "these files"}: `, after: ". Nothing was changed." };
}

/** What "Ask {agent} to resolve" types into the agent's terminal. */
export function resolvePrompt(target: string, paths: readonly string[]): string {
  return `Merge the latest ${target} into this branch (git merge ${target}), resolve the conflicts in ${paths.join(", ")}, run the checks, and commit.`;
}

export function mergeToast(answer: string, name: string, agent: string, branch: string): string {
  return answer === "Already merged" ? `${name} is already in ${branch}` : `Merged ${agent}'s work into ${branch}`;
}

export function removeToast(w: Pick<Worktree, "name" | "merged" | "files" | "commits">): string {
  return w.merged || (w.files.length === 0 && w.commits === 0)
    ? `Removed ${w.name}`
    : `Removed ${w.name}. Its unmerged work is kept in git under refs/quorvallen/discarded.`;
}
