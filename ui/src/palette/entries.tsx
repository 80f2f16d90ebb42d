// The palette's entries, built from the frame's state on every render.
import type { AgentInfo } from "../host/machine";
import { toneFor } from "../lib/agentTones";
import type { MapStatus } from "../frame/derive";
import { FileStatusBadge } from "../frame/FileStatusBadge";
import { BranchIcon, ColumnsIcon, FolderIcon, GearIcon, GlobeIcon, GraphIcon, PlusIcon, TerminalIcon } from "../frame/icons";
import type { ViewId } from "../frame/views";
import type { PaneSpec, PaneStatus } from "../views/terminals/paneSpecs";
import { statusPill } from "../views/terminals/paneLook";
import type { CommandEntry } from "./match";

export type PaletteContext = {
  agents: readonly AgentInfo[];
  atCapacity: boolean;
  gitReady: boolean;
  isRepo: boolean;
  hasProject: boolean;
  focusedPane: string | null;
  maximizedPane: string | null;
  /** The open panes, in grid order. */
  panes: readonly (Pick<PaneSpec, "key" | "title" | "program" | "monogram" | "tone" | "worktree"> & { status: PaneStatus })[];
  /** Focuses a pane and shows it in the grid. */
  showPane: (key: string) => void;
  /** Every file the project's file list has; `statusOf` gives a mapped file's status. */
  files: readonly string[];
  statusOf: (path: string) => MapStatus | undefined;
  openShell: () => void;
  startAgent: (agent: AgentInfo, ownBranch?: boolean) => void;
  installAgent: (agent: AgentInfo) => void;
  toggleZoom: () => void;
  closeFocused: () => void;
  openProject: () => void;
  navigate: (view: ViewId) => void;
  checkpoint: () => void;
  /** Opens the Board with its task composer. */
  newTask: () => void;
  openFile: (path: string) => void;
};

function Monogram({ agent }: { agent: AgentInfo }) {
  const tone = toneFor(agent.id);
  return (
    <span className="monogram small" style={{ background: tone.bg, color: tone.fg }}>
      {agent.monogram}
    </span>
  );
}

const icon = { size: 14 };

export function buildCommands(c: PaletteContext): CommandEntry[] {
  const list: CommandEntry[] = [];
  const go = (view: ViewId) => () => c.navigate(view);
  const unlessFull = (fn: () => void) => () => {
    if (!c.atCapacity) fn();
  };

  list.push({ id: "new-shell", group: "Terminals", label: "New terminal", hint: "Ctrl Shift T", icon: <TerminalIcon {...icon} />, run: unlessFull(c.openShell) });
  const installed = c.agents.filter((a) => a.installed);
  for (const a of installed) {
    list.push({ id: `agent-${a.id}`, group: "Terminals", label: `Start ${a.name}`, hint: a.command, keywords: `agent ${a.command}`, icon: <Monogram agent={a} />, run: unlessFull(() => c.startAgent(a)) });
  }
  if (c.gitReady) {
    for (const a of installed) {
      list.push({
        id: `agent-wt-${a.id}`,
        group: "Terminals",
        label: `Start ${a.name} on its own branch`,
        hint: "worktree",
        keywords: `agent worktree isolate branch ${a.command}`,
        icon: <BranchIcon {...icon} />,
        run: unlessFull(() => c.startAgent(a, true)),
      });
    }
  }
  for (const a of c.agents) {
    if (!a.installed && a.install) {
      list.push({ id: `install-${a.id}`, group: "Terminals", label: `Install ${a.name}`, hint: "official installer", icon: <PlusIcon {...icon} />, run: () => c.installAgent(a) });
    }
  }
  // The open panes: typing an agent's name finds its running pane first.
  c.panes.forEach((pane, i) => {
    const keys = i < 9 ? ` · Ctrl Shift ${i + 1}` : "";
    list.push({
      id: `pane-${pane.key}`,
      group: "Terminals",
      label: pane.title,
      hint: statusPill(pane.status, null).text + keys,
      keywords: `terminal pane open running ${pane.program} ${pane.worktree ?? ""}`,
      icon: (
        <span className="monogram small" style={{ background: pane.tone.bg, color: pane.tone.fg }}>
          {pane.monogram}
        </span>
      ),
      run: () => c.showPane(pane.key),
    });
  });
  if (c.focusedPane !== null) {
    list.push({
      id: "zoom",
      group: "Terminals",
      label: c.maximizedPane !== null ? "Restore terminal layout" : "Maximize focused terminal",
      hint: "Ctrl Shift ↵",
      icon: <TerminalIcon {...icon} />,
      run: c.toggleZoom,
    });
    list.push({ id: "close", group: "Terminals", label: "Close focused terminal", hint: "Ctrl Shift W", icon: <TerminalIcon {...icon} />, run: c.closeFocused });
  }
  list.push({ id: "open", group: "Project", label: c.hasProject ? "Change project folder…" : "Open project folder…", icon: <FolderIcon {...icon} />, run: c.openProject });
  list.push({ id: "go-code", group: "Go to", label: "Code editor", hint: "Ctrl P", keywords: "editor files open", icon: <TerminalIcon {...icon} />, run: go("code") });
  list.push({ id: "go-preview", group: "Go to", label: "Live preview", keywords: "browser dev server localhost run app", icon: <GlobeIcon {...icon} />, run: go("preview") });
  list.push({ id: "go-map", group: "Go to", label: "Neural Map", icon: <GraphIcon {...icon} />, run: go("map") });
  list.push({ id: "go-org", group: "Go to", label: "Tidy project (Organizer)", keywords: "organizer clean gitignore secrets readme junk", icon: <FolderIcon {...icon} />, run: go("organizer") });
  list.push({ id: "new-task", group: "Board", label: "New task", keywords: "board kanban todo agent swarm", icon: <PlusIcon {...icon} />, run: c.newTask });
  list.push({ id: "go-board", group: "Go to", label: "Board", keywords: "tasks kanban swarm", icon: <ColumnsIcon {...icon} />, run: go("board") });
  list.push({ id: "go-source", group: "Go to", label: "Source control", keywords: "git diff commit review worktree checkpoint branch", icon: <BranchIcon {...icon} />, run: go("source") });
  if (c.isRepo) {
    list.push({ id: "checkpoint", group: "Project", label: "Save a checkpoint", keywords: "snapshot git undo rewind", icon: <BranchIcon {...icon} />, run: c.checkpoint });
  }
  list.push({ id: "go-savings", group: "Go to", label: "Token savings", keywords: "tokens mcp connect agents", icon: <GraphIcon {...icon} />, run: go("savings") });
  list.push({ id: "go-terms", group: "Go to", label: "Terminals", icon: <TerminalIcon {...icon} />, run: go("terminals") });
  list.push({ id: "go-settings", group: "Go to", label: "Settings", keywords: "preferences font shell shortcuts", icon: <GearIcon {...icon} />, run: go("settings") });
  list.push({ id: "go-machine", group: "Go to", label: "Machine & performance", keywords: "tier hardware cpu gpu", icon: <TerminalIcon {...icon} />, run: go("machine") });
  list.push(...fileCommands(c.files, c.statusOf, c.openFile));
  return list;
}

/** The project's files as entries; up to 20,000, so made apart from the rest, whose inputs change often. */
export function fileCommands(
  files: readonly string[],
  statusOf: PaletteContext["statusOf"],
  openFile: PaletteContext["openFile"],
): CommandEntry[] {
  return files.map((path) => {
    const status = statusOf(path);
    return {
      id: `file-${path}`,
      group: "Files",
      label: path.split("/").pop() ?? path,
      hint: path,
      keywords: path,
      icon: status ? <FileStatusBadge status={status} /> : null,
      run: () => openFile(path),
    };
  });
}
