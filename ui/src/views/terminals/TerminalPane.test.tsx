import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { channelIdOf, FakeHost } from "../../test/fakeHost";
import type { PaneSpec } from "./paneSpecs";
import { TerminalPane } from "./TerminalPane";
import { stubResizeObserver } from "../../test/stubs";

// A stand-in for the xterm.js terminal: jsdom has no canvas to draw on.
const terminals: { written: string[]; input: (text: string) => void }[] = [];
vi.mock("@xterm/xterm", () => ({
  Terminal: class {
    cols = 80;
    rows = 24;
    options: Record<string, unknown> = {};
    unicode = { activeVersion: "6" };
    buffer = { active: { type: "normal", baseY: 0, cursorY: 0, length: 0, getLine: () => undefined } };
    registerMarker() {
      return undefined;
    }
    textarea = document.createElement("textarea");
    written: string[] = [];
    private data: (text: string) => void = () => {};
    constructor() {
      terminals.push({ written: this.written, input: (text) => this.data(text) });
    }
    open(el: HTMLElement) {
      el.appendChild(this.textarea);
    }
    loadAddon() {}
    write(bytes: Uint8Array) {
      this.written.push(new TextDecoder().decode(bytes));
    }
    paste(text: string) {
      this.data(text);
    }
    onData(cb: (text: string) => void) {
      this.data = cb;
      return { dispose() {} };
    }
    onWriteParsed() {
      return { dispose() {} };
    }
    attachCustomKeyEventHandler() {}
    hasSelection() {
      return false;
    }
    getSelection() {
      return "";
    }
    clearSelection() {}
    focus() {}
    dispose() {}
  },
}));
vi.mock("@xterm/addon-fit", () => ({ FitAddon: class { fit() {} dispose() {} } }));
vi.mock("@xterm/addon-web-links", () => ({ WebLinksAddon: class { dispose() {} } }));
vi.mock("@xterm/addon-unicode11", () => ({ Unicode11Addon: class { dispose() {} } }));

const spec: PaneSpec = {
  key: "p1",
  title: "Shell",
  monogram: ">_",
  program: "/bin/bash",
  args: [],
  tone: { bg: "#ece8dd", fg: "#57534a" },
  worktree: "claude-1",
};

let host: FakeHost;
let nextId: number;
let failSpawn: string | null;
beforeEach(() => {
  terminals.length = 0;
  nextId = 1;
  failSpawn = null;
  stubResizeObserver();
  host = new FakeHost()
    .on("pty_spawn", () => {
      if (failSpawn) throw new Error(failSpawn);
      return nextId++;
    })
    .on("pty_write", () => null)
    .on("pty_kill", () => null);
});
afterEach(() => {
  cleanup();
  host.dispose();
  vi.unstubAllGlobals();
});

const flush = () => act(async () => {});

function mount(onStatus = vi.fn()) {
  render(
    <TerminalPane
      spec={spec}
      folder="/work/wt/claude-1"
      renderer="dom"
      scrollback={1000}
      fontSize={13}
      darkTerminals={false}
      focused={false}
      maximized={false}
      onFocus={() => {}}
      onClose={() => {}}
      onToggleMaximize={() => {}}
      onStatus={onStatus}
    />,
  );
  return onStatus;
}

describe("TerminalPane", () => {
  it("streams a session, shows its exit and restarts it in the same pane", async () => {
    const onStatus = mount();
    await flush();
    const [spawn] = host.callsOf("pty_spawn");
    expect(spawn).toMatchObject({ program: "/bin/bash", args: [], cwd: "/work/wt/claude-1", cols: 80, rows: 24 });
    expect(screen.getByText("Working")).toBeTruthy();
    expect(screen.getByTitle("Own branch quorv/claude-1, in /work/wt/claude-1")).toBeTruthy();

    const channel = channelIdOf(spawn, "onEvent");
    const hi = { type: "data", bytes: new TextEncoder().encode("hi"), release: () => {} };
    act(() => host.deliver(channel, { index: 0, message: hi }));
    expect(terminals[0].written).toEqual(["hi"]);
    act(() => terminals[0].input("ls\r"));
    await flush();
    expect(host.callsOf("pty_write")).toEqual([{ id: 1, data: "ls\r" }]);

    act(() => host.deliver(channel, { index: 1, message: { type: "exit", code: 1 } }, { index: 2, end: true }));
    expect(screen.getByText("Exited · 1")).toBeTruthy();
    expect(onStatus).toHaveBeenLastCalledWith("exited");

    fireEvent.click(screen.getByRole("button", { name: "Restart" }));
    await flush();
    expect(host.callsOf("pty_kill")).toEqual([{ id: 1 }]);
    expect(host.callsOf("pty_spawn")).toHaveLength(2);
    expect(terminals).toHaveLength(2);
    expect(screen.getByText("Working")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Restart" })).toBeNull();
  });

  it("shows why a program could not start", async () => {
    failSpawn = "Could not start /bin/bash: No such file or directory (os error 2)";
    mount();
    await flush();
    expect(screen.getByText("Could not start Shell")).toBeTruthy();
    expect(screen.getByText(failSpawn)).toBeTruthy();
    expect(screen.getByText("Exited")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Restart" })).toBeTruthy();
  });

  it("pastes the clipboard's text without the control characters that would act as keys", async () => {
    // An escape could end a bracketed paste early, so that the shell runs
    // what follows at once; Ctrl+C and Ctrl+Z would signal the program.
    const cases = [
      { clip: "echo one\x1b[201~\necho two\n", typed: "echo one[201~\necho two\n" },
      { clip: "a\x03b\x1ac\x04d\x7f\u009b1m", typed: "abcd1m" },
      { clip: "col\tcol\r\nnext café 🚀\n", typed: "col\tcol\r\nnext café 🚀\n" },
    ];
    let clip = "";
    host.on("plugin:clipboard-manager|read_text", () => clip);
    mount();
    await flush();
    const pane = document.querySelector(".pane-term") as HTMLElement;
    for (const c of cases) {
      clip = c.clip;
      fireEvent.contextMenu(pane);
      await flush();
      await flush();
    }
    expect(host.callsOf("pty_write").map((w) => w.data)).toEqual(cases.map((c) => c.typed));
  });

  it("kills its session when it closes", async () => {
    mount();
    await flush();
    cleanup();
    await flush();
    expect(host.callsOf("pty_kill")).toEqual([{ id: 1 }]);
  });
});
