// One small function per core command. Views call these and never address
// the host directly; failures pass through unchanged as message strings.
import { reportChannelProcessed } from "./bridge";
import { Channel } from "./channel";
import type { DataMessage } from "./frames";
import { invoke } from "./invoke";

export type SystemLoad = { cpuPercent: number | null; availableMemoryGb: number; totalMemoryGb: number };

/** One row of the agent catalogue; `path` is null when not installed. */
export type AgentInfo = {
  id: string;
  name: string;
  command: string;
  monogram: string;
  installed: boolean;
  path: string | null;
  install: string | null;
};
/** A shell that is present: its label and the full path of its program. */
export type ShellInfo = { name: string; path: string };
/** `integrated`: shares the system's memory; false with a null `vramGb` means the size is unknown. */
export type GpuInfo = { name: string; vramGb: number | null; integrated?: boolean };
export type StorageInfo = { kind: "hdd" | "ssd" | "unknown"; totalGb: number; freeGb: number; mount: string };
/** `version` is "installed" when the tool answered without one, null when absent. */
export type ToolInfo = { name: string; version: string | null };
export type MachineReport = {
  os: string;
  arch: string;
  host: string | null;
  cpu: string;
  cpuMhz: number;
  logicalCores: number;
  physicalCores: number | null;
  totalMemoryGb: number;
  availableMemoryGb: number;
  gpus: GpuInfo[];
  /** GL can only be drawn on the processor (no render node to a graphics adapter). */
  softwareRendering?: boolean;
  storage: StorageInfo | null;
  tools: ToolInfo[];
  defaultShell: string;
  homeDir: string | null;
};

export const systemLoad = () => invoke<SystemLoad>("system_load");
export const diagnoseMachine = <T = MachineReport>() => invoke<T>("diagnose_machine");
export const detectAgents = <T = AgentInfo[]>() => invoke<T>("detect_agents");
export const detectShells = <T = ShellInfo[]>() => invoke<T>("detect_shells");

/** A message of a terminal session's channel: output as bytes (see DataMessage), or the exit. */
export type PtyEvent = DataMessage | { type: "exit"; code: number | null };

export type PtySpawnOptions<E> = {
  program: string;
  args?: string[] | null;
  cwd?: string | null;
  cols: number;
  rows: number;
  onEvent: (event: E) => void;
};
// The channel each session's output comes on: the pane reports what it has
// processed of it there.
const sessionChannels = new Map<number, number>();
export function ptySpawn<E = PtyEvent>(o: PtySpawnOptions<E>): Promise<number> {
  const onEvent = new Channel<E>(o.onEvent);
  return invoke<number>("pty_spawn", {
    program: o.program,
    args: o.args ?? [],
    cwd: o.cwd ?? null,
    cols: o.cols,
    rows: o.rows,
    onEvent,
  }).then((id) => {
    sessionChannels.set(id, onEvent.id);
    return id;
  });
}
export const ptyWrite = (id: number, data: string) => invoke<null>("pty_write", { id, data });
export const ptyResize = (id: number, cols: number, rows: number) =>
  invoke<null>("pty_resize", { id, cols, rows });
export const ptyKill = (id: number) => {
  sessionChannels.delete(id);
  return invoke<null>("pty_kill", { id });
};
/**
 * Tells the core that the pane has processed `total` bytes of the session's
 * output since it started; a repeat or a late one is harmless. It goes on the
 * channel stream, beside the output, where the stream takes it: a call costs
 * both processes a round trip through the web view, which during a flood took
 * time from the terminal's reader. Otherwise it is a call.
 */
export const ptyAck = (id: number, total: number): Promise<null> => {
  const channel = sessionChannels.get(id);
  if (channel !== undefined && reportChannelProcessed(channel, total)) return Promise.resolve(null);
  return invoke<null>("pty_ack", { id, total });
};

export type MapSymbol = { name: string; kind: string; line: number; end: number; sig: string; exported: boolean };
export type MapProblem = { kind: string; message: string; line: number };
export type MapNode = {
  id: string;
  label: string;
  kind: "file" | "package" | "missing";
  module: string;
  lang: "" | "typescript" | "javascript" | "python" | "rust";
  status: "broken" | "risk" | "ok" | "unknown";
  problems: MapProblem[];
  symbols: MapSymbol[];
  loc: number;
  tokens: number;
  todos: number;
};
export type MapEdge = { source: string; target: string; status: string; line: number; spec: string };
export type ProjectMap = {
  root: string;
  nodes: MapNode[];
  edges: MapEdge[];
  files: number;
  truncated: boolean;
  tookMs: number;
  changed: string[];
};

export const mapOpen = (root: string, maxFiles: number, onUpdate: (map: ProjectMap) => void) =>
  invoke<ProjectMap>("map_open", { root, maxFiles, onUpdate: new Channel<ProjectMap>(onUpdate) });
export const mapClose = () => invoke<null>("map_close");

/** A check found in the project, as `checks_detect` lists it; `missing` says which tool it lacks and how to get it. */
export type CheckSpec = {
  id: string;
  label: string;
  kind: "typecheck" | "build" | "test";
  command: string;
  missing?: string;
};

/** One finding of a check, at a project-relative file and 1-based line (0: unknown). */
export type Diagnostic = {
  file: string;
  line: number;
  message: string;
  kind: "type-error" | "warning" | "test-failed";
};

/** What one check run yielded; `error` is set when it produced no result. */
export type CheckResult = {
  id: string;
  ok: boolean;
  durationMs: number;
  summary: string;
  diagnostics: Diagnostic[];
  verified: string[];
  passedTests: string[];
  failedTests: string[];
  error: string | null;
  rawTokens: number;
};

/** A message of `checks_run`: a check started, a check finished, the run is over. */
export type CheckEvent =
  | { type: "started"; id: string }
  | { type: "finished"; result: CheckResult }
  | { type: "done" };

export const checksDetect = (root: string) => invoke<CheckSpec[]>("checks_detect", { root });
/** Runs the checks with these ids (all when empty); answers null once the run has ended. */
export const checksRun = (root: string, ids: string[], onEvent: (event: CheckEvent) => void) =>
  invoke<null>("checks_run", { root, ids, onEvent: new Channel<CheckEvent>(onEvent) });

/** One agent tool's registration of the MCP server, as `mcp_status` answers it. */
export type AgentLink = {
  id: "claude" | "codex" | "gemini";
  name: string;
  installed: boolean;
  connected: boolean;
  detail: string;
};
export const mcpStatus = <T = AgentLink[]>() => invoke<T>("mcp_status");
export const mcpConnect = (agent: string, connect: boolean) => invoke<null>("mcp_connect", { agent, connect });
export const healthWrite = (root: string, snapshot: unknown) => invoke<null>("health_write", { root, snapshot });
export const usageSummary = <T = unknown>() => invoke<T>("usage_summary");
export const agentTrustWorktree = (root: string, path: string) =>
  invoke<boolean>("agent_trust_worktree", { root, path });
export const agentCanResume = (path: string) => invoke<boolean>("agent_can_resume", { path });

/** One proposed clean-up; sent back to `organizer_apply` exactly as the scan gave it. */
export type OrganizerOp =
  | { type: "create"; id: string; path: string; content: string; reason: string }
  | { type: "append"; id: string; path: string; content: string; reason: string }
  | { type: "move"; id: string; from: string; to: string; reason: string }
  | { type: "bin"; id: string; path: string; reason: string; bytes: number }
  | { type: "untrack"; id: string; path: string; reason: string };
/** One problem the scan found; `ops` names the operations that fix it (none for advice). */
export type OrganizerFinding = {
  id: string;
  severity: "critical" | "warn" | "info";
  title: string;
  detail: string;
  weight: number;
  ops: string[];
  /** Its operations start unticked, out of "Apply all" (a secret file the project's tests read). */
  optIn: boolean;
};
export type OrganizerRootEntry = { name: string; isDir: boolean };
export type OrganizerScan = {
  score: number;
  entries: OrganizerRootEntry[];
  findings: OrganizerFinding[];
  ops: OrganizerOp[];
  git: boolean;
  canUndo: boolean;
  stacks: ("node" | "rust" | "python")[];
};
/** `failed` holds one "{id}: {message}" line per operation that did not run. */
export type OrganizerApplyResult = { applied: number; failed: string[] };
export const organizerScan = (root: string) => invoke<OrganizerScan>("organizer_scan", { root });
export const organizerApply = (root: string, ops: OrganizerOp[]) =>
  invoke<OrganizerApplyResult>("organizer_apply", { root, ops });
/**
 * How many steps of the newest applied batch were taken back, and for every other one which and why
 * not; the batch stays undoable while one of them could still be taken back.
 */
export type OrganizerUndoResult = { undone: number; failed: string[] };
export const organizerUndo = (root: string) => invoke<OrganizerUndoResult>("organizer_undo", { root });

/** One task of the board; the core stores it as the page sends it. */
export type BoardTask = {
  id: string;
  title: string;
  notes: string;
  agent: string;
  status: "todo" | "running" | "review" | "done";
  worktree: string | null;
  created: number;
  updated: number;
  queued?: boolean;
  conflicts?: string[];
};
export type Board = { tasks: BoardTask[] };

/** The stored board, or `{ tasks: [] }` when the project has none yet. */
export const boardLoad = <T = Board>(root: string) => invoke<T>("board_load", { root });
export const boardSave = (root: string, board: unknown) => invoke<null>("board_save", { root, board });

export type ChangeKind =
  | "modified"
  | "added"
  | "deleted"
  | "renamed"
  | "copied"
  | "typechange"
  | "untracked"
  | "conflicted";
export type ChangedFile = {
  path: string;
  from: string | null;
  kind: ChangeKind;
  adds: number | null;
  dels: number | null;
  binary: boolean;
};
export type GitStatus = {
  git: boolean;
  repo: boolean;
  top: string | null;
  branch: string | null;
  head: string | null;
  upstream: string | null;
  ahead: number;
  behind: number;
  merging: boolean;
  identity: boolean;
  staged: ChangedFile[];
  unstaged: ChangedFile[];
  conflicts: ChangedFile[];
};
export type CheckpointInfo = {
  id: string;
  commit: string;
  label: string;
  at: number;
  trackedOnly: boolean;
  files: number | null;
  adds: number | null;
  dels: number | null;
};

export type DiffLine = { t: " " | "+" | "-"; text: string; old: number | null; new: number | null };
export type DiffHunk = { header: string; lines: DiffLine[] };
export type FileDiff = {
  path: string;
  binary: boolean;
  truncated: boolean;
  adds: number;
  dels: number;
  hunks: DiffHunk[];
};
export type Worktree = {
  name: string;
  agent: string;
  branch: string;
  path: string;
  base: string;
  fromBranch: string | null;
  created: number;
  commits: number;
  files: ChangedFile[];
  adds: number;
  dels: number;
  merged: boolean;
  missing: boolean;
  shared: string[];
};
export type MergeResult = { merged: boolean; conflicts: string[]; message: string };

export const gitStatus = (root: string) => invoke<GitStatus>("git_status", { root });
export const gitInit = (root: string) => invoke<null>("git_init", { root });
export const gitIdentity = (root: string, name: string, email: string) =>
  invoke<null>("git_identity", { root, name, email });
// source: "index", "worktree", "untracked", "wt:" + a worktree name, or two commits "a..b".
/** `from`: the old name of a staged rename, so the diff pairs the two names. */
export const gitDiff = (root: string, path: string, source: string, from: string | null = null) =>
  invoke<FileDiff>("git_diff", from === null ? { root, path, source } : { root, path, source, from });
/** Answers the status after it, or null when that could not be read. */
export const gitStage = (root: string, paths: string[], stage: boolean) =>
  invoke<GitStatus | null>("git_stage", { root, paths, stage });
export const gitCommit = (root: string, message: string, all: boolean) =>
  invoke<string>("git_commit", { root, message, all });
export const gitDiscard = (root: string, paths: string[]) => invoke<null>("git_discard", { root, paths });
export const gitCheckpoint = (root: string, label: string) => invoke<string>("git_checkpoint", { root, label });
export const gitCheckpoints = (root: string) => invoke<CheckpointInfo[]>("git_checkpoints", { root });
export const gitRestore = (root: string, id: string) => invoke<number>("git_restore", { root, id });
export const gitWorktrees = (root: string) => invoke<Worktree[]>("git_worktrees", { root });
export const gitWorktreeCreate = (root: string, agent: string, label?: string | null) =>
  invoke<Worktree>("git_worktree_create", { root, agent, label: label ?? null });
export const gitWorktreeMerge = (root: string, name: string, message: string) =>
  invoke<MergeResult>("git_worktree_merge", { root, name, message });
export const gitWorktreeRemove = (root: string, name: string) =>
  invoke<null>("git_worktree_remove", { root, name });

/** A file for the editor: text with "\n" line ends, or why it is not shown. */
export type FileReadResult = {
  text: string;
  /** "Binary file" or "{n} MB is too large to open here"; null for text. */
  unsupported: string | null;
  /** The file had "\r\n" line ends; send it back with the write. */
  crlf: boolean;
  /** Modification time in ms since the epoch (0 when unknown); the next write's `expected`. */
  mtime: number;
  /**
   * When the line breaks are mixed or lone "\r": every break in `text` is
   * "\n" and this names each one's own ending ("n", "c" for "\r\n", "r").
   */
  lineEnds?: string | null;
};
/** `conflict`: nothing was written because the file changed on disk since it was read. */
export type FileWriteResult = { mtime: number; conflict: boolean };

export const fileRead = <T = FileReadResult>(root: string, path: string) => invoke<T>("file_read", { root, path });
// force and limit default only when left out (undefined); an explicit null
// passes through for the core to reject.
export const fileWrite = <T = FileWriteResult>(
  root: string,
  path: string,
  text: string,
  crlf: boolean,
  expected: number,
  force: boolean = false,
) => invoke<T>("file_write", { root, path, text, crlf, expected, force });
export const fileList = (root: string, limit: number | null = 20000) =>
  invoke<string[]>("file_list", { root, limit });

/** The running preview: the proxy's address to load and the dev server it stands in front of. */
export type PreviewStarted = { url: string; target: string };
export const previewStart = (target: string) => invoke<PreviewStarted>("preview_start", { target });
export const previewStop = () => invoke<null>("preview_stop");
