// Terminal panes as data: what each pane runs, and the constructors the
// Terminals view, Reopen and other views use to make them.
import { agentTones, toneFor, type Tone } from "../../lib/agentTones";

export { agentTones, toneFor, type Tone };

export type AgentLike = {
  id: string;
  name: string;
  command: string;
  monogram: string;
  installed?: boolean;
  install?: string | null;
};

export type WorktreeLike = { name: string; path: string; agent?: string; missing?: boolean };

export type PaneSpec = {
  key: string;
  title: string;
  monogram: string;
  program: string;
  args: string[];
  tone: Tone;
  cwd?: string;
  worktree?: string;
  server?: true;
  task?: string;
  initialInput?: string;
};

export type PaneStatus = "starting" | "working" | "idle" | "waiting" | "exited";

let keyCounter = 0;
export function newPaneKey(now: number = Date.now()): string {
  keyCounter += 1;
  return `pane-${now}-${keyCounter}`;
}

function baseName(program: string): string {
  const parts = program.split(/[\\/]/);
  return parts[parts.length - 1] ?? program;
}

function isPowerShell(program: string): boolean {
  return /(^|[\\/])(pwsh|powershell)(\.exe)?$/i.test(program);
}

/** Quotes a word for a POSIX shell so that it stays one literal word. */
export function shellQuote(word: string): string {
  if (/^[A-Za-z0-9_@%+=:,./-]+$/.test(word)) return word;
  return `'${word.replace(/'/g, `'\\''`)}'`;
}

/**
 * The arguments that start a shell, optionally running a command first.
 * PowerShell takes -Command and stays open with -NoExit; any other shell runs
 * the command in a login shell that then becomes an interactive shell of the
 * same program. The program is quoted so that a path with spaces or quotes
 * cannot change the command; the command itself runs as the user typed it.
 */
export function shellArgs(program: string, command?: string | null): string[] {
  const cmd = command ? command : undefined;
  if (isPowerShell(program)) {
    const base = ["-NoLogo", "-ExecutionPolicy", "RemoteSigned"];
    return cmd ? [...base, "-NoExit", "-Command", cmd] : base;
  }
  return cmd ? ["-lc", `${cmd}; exec ${shellQuote(program)}`] : [];
}

export function shellTitle(program: string): string {
  const name = baseName(program).replace(/\.exe$/i, "");
  const lower = name.toLowerCase();
  if (lower === "powershell") return "PowerShell";
  if (lower === "pwsh") return "PowerShell 7";
  return name;
}

export function agentPane(agent: AgentLike): PaneSpec {
  return {
    key: newPaneKey(),
    title: agent.name,
    monogram: agent.monogram,
    program: agent.command,
    args: [],
    tone: toneFor(agent.id),
  };
}

export function worktreeAgentPane(agent: AgentLike, worktree: WorktreeLike): PaneSpec {
  return { ...agentPane(agent), cwd: worktree.path, worktree: worktree.name };
}

export function shellPane(shell: string): PaneSpec {
  return {
    key: newPaneKey(),
    title: shellTitle(shell),
    monogram: ">_",
    program: shell,
    args: shellArgs(shell),
    tone: agentTones.shell,
  };
}

export function devServerPane(shell: string, command: string): PaneSpec {
  return {
    key: newPaneKey(),
    title: "Dev server",
    monogram: "▶",
    program: shell,
    args: shellArgs(shell, command),
    tone: agentTones.shell,
    server: true,
  };
}

export function installPane(agent: AgentLike, shell: string): PaneSpec {
  return {
    key: newPaneKey(),
    title: `Install ${agent.name}`,
    monogram: agent.monogram,
    program: shell,
    args: shellArgs(shell, agent.install ?? undefined),
    tone: toneFor(agent.id),
  };
}

/** Columns of the pane grid for n visible panes. */
export function gridColumns(n: number): number {
  if (n <= 1) return 1;
  if (n <= 4) return 2;
  if (n <= 9) return 3;
  return 4;
}

export type GridLayout = { columns: number; rows: number; lastSpan: number };

/** The grid for the visible panes; the last pane fills an incomplete last row. */
export function gridLayout(visible: number): GridLayout {
  const columns = gridColumns(visible);
  const rows = Math.max(1, Math.ceil(visible / columns));
  const rest = visible % columns;
  return { columns, rows, lastSpan: rest === 0 ? 1 : columns - rest + 1 };
}

/** Titles for n new panes of an agent when m panes of it are open already. */
export function agentTitles(name: string, existing: number, n: number): string[] {
  if (existing + n <= 1) return Array.from({ length: n }, () => name);
  return Array.from({ length: n }, (_, i) => `${name} ${existing + i + 1}`);
}
