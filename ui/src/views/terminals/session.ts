// Saved terminals per project and the Reopen offer: the open panes are kept
// in local storage so that the next start of the same project can bring
// agents back in their folders or worktrees.
import { STORAGE_KEYS } from "../../lib/storage";
import { agentPane, shellPane, type AgentLike, type PaneSpec, type WorktreeLike } from "./paneSpecs";

export type SavedPane = { agent: string | null; title: string; worktree?: string; task?: string };

export const sessionKey = STORAGE_KEYS.session;

export function readSaved(text: string | null): SavedPane[] {
  if (!text) return [];
  try {
    const value = JSON.parse(text) as unknown;
    if (!Array.isArray(value)) return [];
    return value.filter(
      (r): r is SavedPane =>
        typeof r === "object" && r !== null && typeof (r as SavedPane).title === "string",
    );
  } catch {
    return [];
  }
}

const SHELL_WITH_COMMAND = ["-Command", "/k", "-lc"];

/** The records that describe the open panes; dev servers and shells started with a command are left out. */
export function savedRecords(panes: PaneSpec[], agents: AgentLike[]): SavedPane[] {
  const out: SavedPane[] = [];
  for (const p of panes) {
    if (p.server) continue;
    const agent = agents.find((a) => a.command === p.program);
    if (!agent && p.args.some((a) => SHELL_WITH_COMMAND.includes(a))) continue;
    const record: SavedPane = { agent: agent ? agent.id : null, title: p.title };
    if (p.worktree) record.worktree = p.worktree;
    if (p.task) record.task = p.task;
    out.push(record);
  }
  return out;
}

/** "2 Claude Code, Codex and 1 terminal". */
export function sessionSummary(records: SavedPane[], agents: AgentLike[]): string {
  const groups: { name: string; shell: boolean; n: number }[] = [];
  for (const r of records) {
    const shell = r.agent === null;
    const name = shell ? "terminal" : (agents.find((a) => a.id === r.agent)?.name ?? r.title);
    const g = groups.find((x) => x.name === name && x.shell === shell);
    if (g) g.n++;
    else groups.push({ name, shell, n: 1 });
  }
  const parts = groups.map((g) =>
    g.shell ? `${g.n} ${g.n === 1 ? "terminal" : "terminals"}` : g.n === 1 ? g.name : `${g.n} ${g.name}`,
  );
  if (parts.length <= 1) return parts[0] ?? "";
  return `${parts.slice(0, -1).join(", ")} and ${parts[parts.length - 1]}`;
}

export type ReopenDeps = {
  root: string | null;
  agents: AgentLike[];
  shell: string;
  freePlaces: number;
  gitWorktrees: (root: string) => Promise<WorktreeLike[]>;
  agentCanResume: (path: string) => Promise<boolean>;
  openPane: (spec: PaneSpec) => void;
  toast: (text: string, tone: "warn") => void;
  /** Ties a reopened pane to its board task when the board still holds it open. */
  boardTask?: (task: string, worktree: string | undefined) => boolean;
};

/** Reopens the saved panes that can be restored; counts the rest in one toast. */
export async function reopenSession(records: SavedPane[], d: ReopenDeps): Promise<void> {
  let worktrees: WorktreeLike[] = [];
  if (d.root && records.some((r) => r.worktree)) {
    try {
      worktrees = await d.gitWorktrees(d.root);
    } catch {
      worktrees = [];
    }
  }
  let free = d.freePlaces;
  let failures = 0;
  for (const r of records) {
    const agent = r.agent ? d.agents.find((a) => a.id === r.agent && a.installed) : undefined;
    const worktree = r.worktree ? worktrees.find((w) => w.name === r.worktree && !w.missing) : undefined;
    if (free <= 0 || (r.agent && !agent) || (r.worktree && !worktree)) {
      failures++;
      continue;
    }
    const base = agent ? agentPane(agent) : shellPane(d.shell);
    const spec: PaneSpec = { ...base, title: r.title };
    if (worktree) {
      spec.cwd = worktree.path;
      spec.worktree = worktree.name;
    }
    const folder = worktree?.path ?? d.root;
    if (agent?.id === "claude" && folder) {
      let resume: boolean;
      try {
        resume = await d.agentCanResume(folder);
      } catch {
        resume = false;
      }
      if (resume) spec.args = ["--continue"];
    }
    if (r.task && d.boardTask?.(r.task, r.worktree)) spec.task = r.task;
    d.openPane(spec);
    free--;
  }
  if (failures > 0)
    d.toast(`${failures} ${failures === 1 ? "terminal" : "terminals"} couldn't be reopened.`, "warn");
}

/**
 * Keeps the open panes saved under the project they were opened in, until
 * every pane is closed (even when another project is opened meanwhile).
 */
export class SessionSaver {
  private saveRoot: string | null = null;

  constructor(private storage: { set: (key: string, value: string) => void }) {}

  /** Returns true when the offer should be cleared (panes are open). */
  sync(panes: PaneSpec[], agents: AgentLike[], agentsLoaded: boolean, root: string | null): boolean {
    if (panes.length === 0) {
      if (this.saveRoot !== null) {
        this.storage.set(sessionKey(this.saveRoot), "[]");
        this.saveRoot = null;
      }
      return false;
    }
    if (!agentsLoaded) return false;
    if (this.saveRoot === null) this.saveRoot = root ?? "";
    this.storage.set(sessionKey(this.saveRoot), JSON.stringify(savedRecords(panes, agents)));
    return true;
  }
}
