import { describe, expect, it, vi } from "vitest";
import {
  agentTitles,
  devServerPane,
  gridLayout,
  installPane,
  shellArgs,
  shellPane,
  shellQuote,
  type AgentLike,
} from "./paneSpecs";
import { TerminalsModel, type TerminalsContext, type TerminalsDeps } from "./terminalsModel";
import { reopenSession, savedRecords, sessionSummary, SessionSaver, readSaved } from "./session";

const claude: AgentLike = { id: "claude", name: "Claude Code", command: "claude", monogram: "CC", installed: true, install: "npm i" };
const codex: AgentLike = { id: "codex", name: "Codex", command: "codex", monogram: "CX", installed: true, install: "npm install -g @openai/codex" };

describe("shellArgs", () => {
  it.each([
    ["/usr/bin/pwsh", undefined, ["-NoLogo", "-ExecutionPolicy", "RemoteSigned"]],
    ["C:\\x\\pwsh.exe", "npm i", ["-NoLogo", "-ExecutionPolicy", "RemoteSigned", "-NoExit", "-Command", "npm i"]],
    ["/bin/bash", undefined, []],
    ["/bin/bash", "", []],
    ["/bin/bash", "npm run dev", ["-lc", "npm run dev; exec /bin/bash"]],
    ["/opt/my shells/zsh", "ls", ["-lc", "ls; exec '/opt/my shells/zsh'"]],
    ["/tmp/it's/fish", "ls", ["-lc", "ls; exec '/tmp/it'\\''s/fish'"]],
    ["/usr/bin/notpwsh", "ls", ["-lc", "ls; exec /usr/bin/notpwsh"]],
  ])("%s with %s", (program, command, expected) => {
    expect(shellArgs(program, command)).toEqual(expected);
  });

  it("quotes a program so the shell reads it back as one word", () => {
    for (const word of ["/a b/c", "$(rm -rf ~)", "a'b\"c", "x;y"]) expect(shellQuote(word)).toMatch(/^'.*'$/s);
  });
});

describe("pane constructors", () => {
  it.each([
    ["/usr/bin/pwsh", "PowerShell 7"],
    ["C:\\Windows\\powershell.EXE", "PowerShell"],
    ["/bin/bash", "bash"],
    ["/usr/bin/zsh", "zsh"],
  ])("shell %s is titled %s", (program, title) => {
    expect(shellPane(program).title).toBe(title);
    expect(shellPane(program).monogram).toBe(">_");
  });

  it("install and dev-server panes run their command in the shell", () => {
    expect(installPane(codex, "/bin/bash")).toMatchObject({
      title: "Install Codex",
      args: ["-lc", "npm install -g @openai/codex; exec /bin/bash"],
    });
    expect(installPane({ ...codex, install: null }, "/bin/bash").args).toEqual([]);
    expect(devServerPane("/bin/bash", "npm run dev")).toMatchObject({ title: "Dev server", monogram: "▶", server: true });
  });

  it("numbers titles when more than one pane of an agent is open", () => {
    expect(agentTitles("Codex", 0, 1)).toEqual(["Codex"]);
    expect(agentTitles("Codex", 1, 2)).toEqual(["Codex 2", "Codex 3"]);
    expect(agentTitles("Codex", 0, 2)).toEqual(["Codex 1", "Codex 2"]);
  });
});

describe("grid", () => {
  it.each([
    [1, 1, 1, 1], [2, 2, 1, 1], [3, 2, 2, 2], [4, 2, 2, 1], [5, 3, 2, 2], [6, 3, 2, 1],
    [7, 3, 3, 3], [9, 3, 3, 1], [10, 4, 3, 3], [12, 4, 3, 1], [13, 4, 4, 4], [16, 4, 4, 1],
  ])("%i panes: %i columns, %i rows, last spans %i", (n, columns, rows, lastSpan) => {
    expect(gridLayout(n)).toEqual({ columns, rows, lastSpan });
  });
});

function setup(ctx: Partial<TerminalsContext> = {}, deps: Partial<TerminalsDeps> = {}) {
  const store = new Map<string, string>();
  const toast = vi.fn();
  const full: TerminalsDeps = {
    detectAgents: vi.fn(async () => [claude, codex]),
    gitWorktreeCreate: vi.fn(async (_root: string, agent: string) => ({ name: `${agent}-1`, path: `/wt/${agent}-1` })),
    agentTrustWorktree: vi.fn(async () => true),
    gitCheckpoint: vi.fn(async () => "abc"),
    toast,
    refreshGit: vi.fn(),
    showTerminals: vi.fn(),
    typeIntoPane: vi.fn(() => true),
    storage: { get: (k) => store.get(k) ?? null, set: (k, v) => void store.set(k, v) },
    ...deps,
  };
  const context: TerminalsContext = {
    root: "/p", limit: 4, canIsolate: true, isRepo: true, hasHead: true, checkpoints: true, shell: "/bin/bash", ...ctx,
  };
  const model = new TerminalsModel(full, () => context);
  return { model, deps: full, toast, store };
}

describe("startAgents", () => {
  it("opens only as many panes as the limit allows", async () => {
    const { model } = setup({ limit: 4 });
    for (let i = 0; i < 3; i++) model.openShell();
    await model.startAgents(codex, false, 4);
    expect(model.getSnapshot().panes).toHaveLength(4);
    await model.startAgents(codex, false, 1);
    expect(model.getSnapshot().panes).toHaveLength(4);
  });

  it("titles new panes after those of the same agent and warns about a shared folder", async () => {
    const { model, toast, deps } = setup();
    await model.startAgents(codex, false, 1);
    await model.startAgents(codex, false, 2);
    expect(model.getSnapshot().panes.map((p) => p.title)).toEqual(["Codex", "Codex 2", "Codex 3"]);
    expect(deps.gitCheckpoint).toHaveBeenCalledWith("/p", "Before 2 Codex agents");
    expect(toast).toHaveBeenCalledWith(
      "2 agents share one folder and may overwrite each other. Turn on Own branch to keep them apart.", "warn");
  });

  it("puts each agent on its own branch, trusting Claude Code's worktree first", async () => {
    const order: string[] = [];
    const { model, toast, deps } = setup({}, {
      agentTrustWorktree: vi.fn(async (_r: string, path: string) => { order.push(`trust ${path}`); return true; }),
    });
    const open = model.openPane;
    model.openPane = (spec, show) => { order.push(`open ${spec.cwd}`); open(spec, show); };
    await model.startAgents(claude, true, 1);
    expect(order).toEqual(["trust /wt/Claude Code-1", "open /wt/Claude Code-1"]);
    expect(model.getSnapshot().panes[0]).toMatchObject({ worktree: "Claude Code-1", title: "Claude Code" });
    expect(toast).toHaveBeenCalledWith("Claude Code is on its own branch. Review and merge it in Source control.", "success");
    expect(deps.refreshGit).toHaveBeenCalled();
  });

  it("stops at the first failed worktree and keeps the panes already open", async () => {
    let n = 0;
    const { model, toast } = setup({}, {
      gitWorktreeCreate: vi.fn(async () => {
        if (++n === 2) throw "This folder is not a git repository";
        return { name: "codex-1", path: "/wt/codex-1" };
      }),
    });
    await model.startAgents(codex, true, 3);
    expect(model.getSnapshot().panes).toHaveLength(1);
    expect(toast).toHaveBeenCalledWith("Could not create a worktree: This folder is not a git repository", "warn");
  });

  it("opens a plain pane without a checkpoint outside a repository", async () => {
    const { model, deps } = setup({ canIsolate: false, isRepo: false, hasHead: false });
    await model.startAgents(codex, true, 1);
    expect(model.getSnapshot().panes[0].worktree).toBeUndefined();
    expect(deps.gitWorktreeCreate).not.toHaveBeenCalled();
    expect(deps.gitCheckpoint).not.toHaveBeenCalled();
  });
});

describe("panes", () => {
  it("moves focus to the previous pane on close and clears a closed maximise", () => {
    const { model } = setup();
    model.openShell(); model.openShell(); model.openShell();
    const [a, b] = model.getSnapshot().panes.map((p) => p.key);
    model.focus(a);
    model.toggleMaximize(a);
    model.closePane(a);
    expect(model.getSnapshot().focused).toBe(b);
    expect(model.getSnapshot().maximized).toBeNull();
  });

  it("sends text to the focused live agent pane, else the last one", async () => {
    const { model, toast, deps } = setup();
    await model.refreshAgents();
    await model.startAgents(codex, false, 2);
    model.openShell();
    const [c1, c2, sh] = model.getSnapshot().panes.map((p) => p.key);
    expect(model.sendTarget()).toBeNull();
    model.setStatus(c1, "idle");
    model.setStatus(c2, "working");
    model.setStatus(sh, "idle");
    expect(model.sendTarget()?.key).toBe(c2);
    model.focus(c1);
    expect(model.sendToAgent("fix it")).toBe(true);
    expect(deps.typeIntoPane).toHaveBeenCalledWith(c1, "fix it");
    expect(toast).toHaveBeenCalledWith("Typed into Codex 1. Press Enter to send.", "success");
  });

  it("starts a dev server past the pane limit without leaving the asking view", () => {
    const { model, deps } = setup({ limit: 1 });
    model.openShell();
    vi.mocked(deps.showTerminals).mockClear();
    model.startDevServer("pnpm run dev");
    const { panes, focused } = model.getSnapshot();
    expect(panes).toHaveLength(2);
    expect(panes[1]).toMatchObject({ server: true, program: "/bin/bash", args: ["-lc", "pnpm run dev; exec /bin/bash"] });
    expect(focused).toBe(panes[1].key);
    expect(deps.showTerminals).not.toHaveBeenCalled();
    expect(model.devServerRunning()).toBe(false);
    model.setStatus(panes[1].key, "working");
    expect(model.devServerRunning()).toBe(true);
    model.setStatus(panes[1].key, "exited");
    expect(model.devServerRunning()).toBe(false);
  });

  it("opens a worktree's terminal with its installed agent, else a shell in its folder", async () => {
    const { model, deps } = setup();
    await model.refreshAgents();
    model.openWorktree({ name: "codex-1", path: "/wt/codex-1", agent: "Codex" });
    model.openWorktree({ name: "kimi-1", path: "/wt/kimi-1", agent: "Kimi" });
    const [agent, shell] = model.getSnapshot().panes;
    expect(agent).toMatchObject({ program: "codex", title: "Codex", cwd: "/wt/codex-1", worktree: "codex-1" });
    expect(shell).toMatchObject({ program: "/bin/bash", cwd: "/wt/kimi-1", worktree: "kimi-1" });
    expect(deps.showTerminals).toHaveBeenCalledTimes(2);
  });

  it("moves the focus to the next, previous and numbered pane, keeping a maximised layout", () => {
    const showTerminals = vi.fn();
    const { model } = setup({}, { showTerminals });
    for (let i = 0; i < 3; i++) model.openShell();
    const keys = model.getSnapshot().panes.map((p) => p.key);
    const focused = () => keys.indexOf(model.getSnapshot().focused ?? "");
    showTerminals.mockClear();
    const moves: [Parameters<typeof model.moveFocus>[0], number][] = [
      [{ step: 1 }, 0],
      [{ step: 1 }, 1],
      [{ step: -1 }, 0],
      [{ step: -1 }, 2],
      [{ number: 2 }, 1],
      [{ number: 4 }, 1],
    ];
    for (const [to, index] of moves) {
      model.moveFocus(to);
      expect(focused()).toBe(index);
    }
    expect(showTerminals).toHaveBeenCalledTimes(5);
    model.toggleMaximize(keys[1]);
    model.moveFocus({ step: 1 });
    expect(model.getSnapshot()).toMatchObject({ focused: keys[2], maximized: keys[2] });
  });

  it("Ctrl+Shift+T does nothing when full", () => {
    const { model } = setup({ limit: 1 });
    model.shortcut("T");
    model.shortcut("T");
    expect(model.getSnapshot().panes).toHaveLength(1);
  });
});

describe("saved terminals", () => {
  const agents = [claude, codex];

  it("leaves out dev servers and shells started with a command", () => {
    const panes = [
      { ...shellPane("/bin/bash") },
      devServerPane("/bin/bash", "npm run dev"),
      installPane(codex, "/bin/bash"),
      { ...shellPane("/bin/bash"), program: "claude", title: "Claude Code", worktree: "wt1" },
    ];
    expect(savedRecords(panes, agents)).toEqual([
      { agent: null, title: "bash" },
      { agent: "claude", title: "Claude Code", worktree: "wt1" },
    ]);
  });

  it.each([
    [[{ agent: "claude", title: "a" }, { agent: "claude", title: "b" }, { agent: null, title: "bash" }], "2 Claude Code and 1 terminal"],
    [[{ agent: "claude", title: "a" }, { agent: "claude", title: "b" }, { agent: "codex", title: "Codex" }, { agent: null, title: "bash" }], "2 Claude Code, Codex and 1 terminal"],
    [[{ agent: null, title: "x" }, { agent: null, title: "y" }], "2 terminals"],
    [[{ agent: "gone", title: "Old Agent" }], "Old Agent"],
  ])("summary %#", (records, text) => {
    expect(sessionSummary(records, agents)).toBe(text);
  });

  it("reads damaged values as nothing saved", () => {
    expect(readSaved("{}")).toEqual([]);
    expect(readSaved("not json")).toEqual([]);
    expect(readSaved(null)).toEqual([]);
  });

  it("stores [] when the last pane closes, under the root the panes were saved in", () => {
    const store = new Map<string, string>();
    const saver = new SessionSaver({ set: (k, v) => void store.set(k, v) });
    const pane = shellPane("/bin/bash");
    expect(saver.sync([pane], agents, false, "/a")).toBe(false);
    expect(store.size).toBe(0);
    saver.sync([pane], agents, true, "/a");
    saver.sync([pane], agents, true, "/b");
    expect(JSON.parse(store.get("quorvallen.session./a")!)).toHaveLength(1);
    expect(store.has("quorvallen.session./b")).toBe(false);
    saver.sync([], agents, true, "/b");
    expect(store.get("quorvallen.session./a")).toBe("[]");
  });

  it("reopens what fits, resumes Claude Code and counts the rest", async () => {
    const opened: { title: string; args: string[]; cwd?: string }[] = [];
    const toast = vi.fn();
    await reopenSession(
      [
        { agent: "claude", title: "Claude Code", worktree: "wt1" },
        { agent: "codex", title: "Codex" },
        { agent: "claude", title: "Claude Code 2", worktree: "removed" },
        { agent: null, title: "my shell" },
        { agent: "codex", title: "Codex 2" },
      ],
      {
        root: "/p",
        agents,
        shell: "/bin/zsh",
        freePlaces: 3,
        gitWorktrees: async () => [{ name: "wt1", path: "/wt/wt1" }, { name: "removed", path: "/x", missing: true }],
        agentCanResume: async (path) => path === "/wt/wt1",
        openPane: (s) => opened.push(s),
        toast,
      },
    );
    expect(opened.map((p) => [p.title, p.args, p.cwd])).toEqual([
      ["Claude Code", ["--continue"], "/wt/wt1"],
      ["Codex", [], undefined],
      ["my shell", [], undefined],
    ]);
    expect(toast).toHaveBeenCalledWith("2 terminals couldn't be reopened.", "warn");
  });
});
