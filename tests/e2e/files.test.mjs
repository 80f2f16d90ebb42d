// Board, file and agent registration commands through the real window: a
// board saved and loaded again, a file read, written back and refused on a
// conflict, the list of this project's own files, and the MCP server
// registered with Codex and removed from Gemini CLI in the test's home.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { freshWindow } from "./panes.mjs";

const work = process.env.QV_E2E_WORK;

test("board and project files through the window", async () => {
  const root = path.join(work, "project");
  fs.mkdirSync(path.join(root, "src"), { recursive: true });
  fs.writeFileSync(path.join(root, "src", "main.ts"), "a\r\nb\r\n");
  const s = await freshWindow();
  try {
    assert.deepEqual(await s.invoke("board_load", { root }), { ok: true, value: { tasks: [] } });
    const board = { tasks: [{ id: "t1", title: "Write tests", status: "todo", worktree: null }], note: "é" };
    assert.deepEqual(await s.invoke("board_save", { root, board }), { ok: true, value: null });
    assert.deepEqual(await s.invoke("board_load", { root }), { ok: true, value: board });

    const read = await s.invoke("file_read", { root, path: "src/main.ts" });
    assert.equal(read.ok, true);
    assert.deepEqual(Object.keys(read.value).sort(), ["crlf", "lineEnds", "mtime", "text", "unsupported"]);
    assert.equal(read.value.text, "a\nb\n");
    assert.equal(read.value.crlf, true);
    const args = { root, path: "src/main.ts", text: "a\nc\n", crlf: true, force: false };
    const stale = await s.invoke("file_write", { ...args, expected: read.value.mtime - 1 });
    assert.deepEqual(stale, { ok: true, value: { mtime: read.value.mtime, conflict: true } });
    const written = await s.invoke("file_write", { ...args, expected: read.value.mtime });
    assert.equal(written.value.conflict, false);
    assert.equal(fs.readFileSync(path.join(root, "src", "main.ts"), "utf8"), "a\r\nc\r\n");
    assert.deepEqual(await s.invoke("file_read", { root, path: "../x" }), {
      ok: false,
      error: "That path is outside the project",
    });

    // This project's own files, as the Code view lists them.
    const repo = process.cwd();
    const list = await s.invoke("file_list", { root: repo, limit: 20000 });
    assert.equal(list.ok, true);
    assert.ok(list.value.includes("src/files/paths.cc"));
    assert.ok(list.value.includes(".gitignore"));
    assert.ok(!list.value.some((p) => p.startsWith("build/") || p.startsWith(".git/") || p.startsWith("ui/node_modules/")));
    const few = await s.invoke("file_list", { root: repo, limit: 5 });
    assert.equal(few.value.length, 5);
  } finally {
    await s.release();
  }
});

test("agent registration through the window", async () => {
  const home = process.env.HOME;
  const s = await freshWindow();
  try {
    const status = await s.invoke("mcp_status");
    assert.equal(status.ok, true);
    assert.deepEqual(status.value.map((l) => l.id), ["claude", "codex", "gemini"]);
    assert.deepEqual(await s.invoke("mcp_connect", { agent: "codex", connect: true }), { ok: true, value: null });
    const config = fs.readFileSync(path.join(home, ".codex", "config.toml"), "utf8");
    assert.match(config, /^\[mcp_servers\.quorvallen\]\ncommand = "\/.+"\nargs = \["mcp"\]\n$/);
    assert.equal(fs.statSync(path.join(home, ".codex", "config.toml")).mode & 0o777, 0o600);
    const after = await s.invoke("mcp_status");
    assert.deepEqual(after.value[1], {
      id: "codex",
      name: "Codex",
      installed: true,
      connected: true,
      detail: "~/.codex/config.toml",
    });
    assert.deepEqual(await s.invoke("mcp_connect", { agent: "gemini", connect: false }), { ok: true, value: null });
    assert.deepEqual(JSON.parse(fs.readFileSync(path.join(home, ".gemini", "settings.json"), "utf8")), { mcpServers: {} });
    assert.deepEqual(await s.invoke("mcp_connect", { agent: "x", connect: true }), { ok: false, error: "Unknown agent x" });
  } finally {
    await s.release();
  }
});
