// Board and file commands through the real window: a board saved and loaded
// again, a file read, written back and refused on a conflict, and the list
// of this project's own files.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { Session } from "./webdriver.mjs";

const exe = process.env.QV_EXE;
const driver = process.env.QV_DRIVER;
const work = process.env.QV_E2E_WORK;

async function openApp() {
  const s = await Session.start(driver, exe);
  await s.waitFor("return document.readyState === 'complete' && !!window.__qv_deliver || document.getElementById('root')?.childElementCount > 0");
  return s;
}

test("board and project files through the window", async () => {
  const root = path.join(work, "project");
  fs.mkdirSync(path.join(root, "src"), { recursive: true });
  fs.writeFileSync(path.join(root, "src", "main.ts"), "a\r\nb\r\n");
  const s = await openApp();
  try {
    assert.deepEqual(await s.invoke("board_load", { root }), { ok: true, value: { tasks: [] } });
    const board = { tasks: [{ id: "t1", title: "Write tests", status: "todo", worktree: null }], note: "é" };
    assert.deepEqual(await s.invoke("board_save", { root, board }), { ok: true, value: null });
    assert.deepEqual(await s.invoke("board_load", { root }), { ok: true, value: board });

    const read = await s.invoke("file_read", { root, path: "src/main.ts" });
    assert.equal(read.ok, true);
    assert.deepEqual(Object.keys(read.value).sort(), ["crlf", "mtime", "text", "unsupported"]);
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
    await s.close();
  }
});
