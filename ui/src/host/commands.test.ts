// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { openChannelStream } from "./bridge";
import { channelIdOf, FakeHost } from "../test/fakeHost";
import * as commands from "./commands";
import { Channel } from "./channel";
import { invoke } from "./invoke";

let host: FakeHost;
beforeEach(() => {
  host = new FakeHost();
});
afterEach(() => host.dispose());

const noop = () => {};

describe("command wrappers", () => {
  it.each([
    {
      name: "pty_spawn without args and cwd",
      call: () => commands.ptySpawn({ program: "bash", cols: 80, rows: 24, onEvent: noop }),
      cmd: "pty_spawn",
      sent: { program: "bash", args: [], cwd: null, cols: 80, rows: 24 },
    },
    {
      name: "pty_spawn with null args and cwd",
      call: () => commands.ptySpawn({ program: "bash", args: null, cwd: null, cols: 1, rows: 2, onEvent: noop }),
      cmd: "pty_spawn",
      sent: { program: "bash", args: [], cwd: null, cols: 1, rows: 2 },
    },
    {
      name: "pty_spawn with args and cwd",
      call: () => commands.ptySpawn({ program: "git", args: ["log"], cwd: "/p", cols: 1, rows: 2, onEvent: noop }),
      cmd: "pty_spawn",
      sent: { program: "git", args: ["log"], cwd: "/p", cols: 1, rows: 2 },
    },
    {
      name: "git_worktree_create with a null label",
      call: () => commands.gitWorktreeCreate("/p", "claude", null),
      cmd: "git_worktree_create",
      sent: { root: "/p", agent: "claude", label: null },
    },
    {
      name: "git_worktree_create without a label",
      call: () => commands.gitWorktreeCreate("/p", "codex"),
      cmd: "git_worktree_create",
      sent: { root: "/p", agent: "codex", label: null },
    },
    {
      name: "file_write without force",
      call: () => commands.fileWrite("/p", "a.ts", "x", false, 7),
      cmd: "file_write",
      sent: { root: "/p", path: "a.ts", text: "x", crlf: false, expected: 7, force: false },
    },
    {
      name: "file_write with force",
      call: () => commands.fileWrite("/p", "a.ts", "x", true, 7, true),
      cmd: "file_write",
      sent: { root: "/p", path: "a.ts", text: "x", crlf: true, expected: 7, force: true },
    },
    {
      name: "file_write with a null force",
      call: () => commands.fileWrite("/p", "a.ts", "x", false, 7, null as unknown as boolean),
      cmd: "file_write",
      sent: { root: "/p", path: "a.ts", text: "x", crlf: false, expected: 7, force: null },
    },
    {
      name: "file_write with force left undefined",
      call: () => commands.fileWrite("/p", "a.ts", "x", false, 7, undefined),
      cmd: "file_write",
      sent: { root: "/p", path: "a.ts", text: "x", crlf: false, expected: 7, force: false },
    },
    { name: "file_list without a limit", call: () => commands.fileList("/p"), cmd: "file_list", sent: { root: "/p", limit: 20000 } },
    { name: "file_list with 0", call: () => commands.fileList("/p", 0), cmd: "file_list", sent: { root: "/p", limit: 0 } },
    { name: "file_list with null", call: () => commands.fileList("/p", null), cmd: "file_list", sent: { root: "/p", limit: null } },
    { name: "system_load", call: () => commands.systemLoad(), cmd: "system_load", sent: {} },
    {
      name: "preview_start",
      call: () => commands.previewStart("http://localhost:5173/"),
      cmd: "preview_start",
      sent: { target: "http://localhost:5173/" },
    },
    { name: "preview_stop", call: () => commands.previewStop(), cmd: "preview_stop", sent: {} },
    {
      name: "git_commit",
      call: () => commands.gitCommit("/p", "msg", true),
      cmd: "git_commit",
      sent: { root: "/p", message: "msg", all: true },
    },
  ])("$name", async ({ call, cmd, sent }) => {
    host.on(cmd, () => null);
    await call();
    const [args] = host.callsOf(cmd);
    const { onEvent: _channel, ...rest } = args;
    expect(rest).toEqual(sent);
  });

  it.each([
    { cmd: "pty_spawn", key: "onEvent", call: (cb: (m: unknown) => void) => commands.ptySpawn({ program: "sh", cols: 1, rows: 1, onEvent: cb }) },
    { cmd: "map_open", key: "onUpdate", call: (cb: (m: unknown) => void) => commands.mapOpen("/p", 10, cb) },
    { cmd: "checks_run", key: "onEvent", call: (cb: (m: unknown) => void) => commands.checksRun("/p", ["tsc"], cb) },
  ])("$cmd streams its channel messages to the callback", async ({ cmd, key, call }) => {
    host.on(cmd, () => 1);
    const seen: unknown[] = [];
    await call((m) => seen.push(m));
    const id = channelIdOf(host.callsOf(cmd)[0], key);
    host.deliver(id, { index: 1, message: "b" }, { index: 0, message: "a" }, { index: 2, end: true });
    expect(seen).toEqual(["a", "b"]);
  });

  it("sends a channel inside an argument object as its tagged id", async () => {
    host.on("anything", () => null);
    const channel = new Channel();
    await invoke("anything", { nested: { ch: channel } });
    expect(host.callsOf("anything")[0]).toEqual({ nested: { ch: `__CHANNEL__:${channel.id}` } });
  });

  it("passes the value and the failure message through unchanged", async () => {
    host.on("system_load", () => ({ cpuPercent: 12.5, availableMemoryGb: 3, totalMemoryGb: 8 }));
    host.on("git_status", () => {
      throw new Error("This folder is not a git repository");
    });
    await expect(commands.systemLoad()).resolves.toEqual({ cpuPercent: 12.5, availableMemoryGb: 3, totalMemoryGb: 8 });
    await expect(commands.gitStatus("/p")).rejects.toBe("This folder is not a git repository");
  });

  it("rejects instead of throwing when the arguments cannot be sent", async () => {
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    let promise: Promise<unknown> | undefined;
    expect(() => {
      promise = commands.boardSave("/p", cyclic);
    }).not.toThrow();
    await expect(promise).rejects.toEqual(expect.any(String));
    expect(host.calls).toEqual([]);
  });

  it.each([
    { name: "on the channel stream when it takes them", stream: true, calls: [] },
    { name: "as calls when the stream cannot take them", stream: false, calls: [{ id: 3, total: 262144 }, { id: 3, total: 524288 }] },
  ])("sends a session's acknowledgements $name, naming its channel", async ({ stream, calls }) => {
    const reports: [number, number][] = [];
    openChannelStream(
      {
        open: () => {},
        acknowledge: () => {},
        acknowledgeChannel: (channel, total) => {
          reports.push([channel, total]);
          return stream;
        },
        resume: () => {},
      },
      { afterBatch: () => undefined },
    );
    host.on("pty_spawn", () => 3).on("pty_ack", () => null);
    await expect(commands.ptySpawn({ program: "sh", cols: 1, rows: 1, onEvent: noop })).resolves.toBe(3);
    const channel = channelIdOf(host.callsOf("pty_spawn")[0], "onEvent");
    await expect(commands.ptyAck(3, 262144)).resolves.toBeNull();
    await expect(commands.ptyAck(3, 524288)).resolves.toBeNull();
    expect(reports).toEqual([
      [channel, 262144],
      [channel, 524288],
    ]);
    expect(host.callsOf("pty_ack")).toEqual(calls);
  });

  it("acknowledges a session it did not start, or one killed, with a call", async () => {
    openChannelStream(
      { open: () => {}, acknowledge: () => {}, acknowledgeChannel: () => true, resume: () => {} },
      { afterBatch: () => undefined },
    );
    host.on("pty_spawn", () => 5).on("pty_ack", () => null).on("pty_kill", () => null);
    await commands.ptySpawn({ program: "sh", cols: 1, rows: 1, onEvent: noop });
    await commands.ptyKill(5);
    await commands.ptyAck(5, 262144);
    await commands.ptyAck(6, 1);
    expect(host.callsOf("pty_ack")).toEqual([
      { id: 5, total: 262144 },
      { id: 6, total: 1 },
    ]);
  });
});
