// The `check` tool through the real executable: what it starts ends with the
// server however the server ends, other calls answer while it runs, and a
// FIFO in place of a configuration file holds nothing up.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const here = dirname(fileURLToPath(import.meta.url));
const exe = process.env.QV_TEST_EXE ?? resolve(here, "../../build/quorvallen");
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

// A TypeScript project whose tsc is the given shell script.
function project(t, script) {
  const root = mkdtempSync(join(tmpdir(), "qv-check-"));
  t.after(() => rmSync(root, { recursive: true, force: true }));
  mkdirSync(join(root, "src"));
  writeFileSync(join(root, "src/a.ts"), "export const a = 1;\n");
  writeFileSync(join(root, "tsconfig.json"), "{}\n");
  mkdirSync(join(root, "node_modules/typescript/bin"), { recursive: true });
  mkdirSync(join(root, "node_modules/.bin"));
  const tsc = join(root, "node_modules/typescript/bin/tsc");
  writeFileSync(tsc, "#!/bin/sh\n" + script);
  chmodSync(tsc, 0o755);
  symlinkSync("../typescript/bin/tsc", join(root, "node_modules/.bin/tsc"));
  return root;
}

function environment(data) {
  return { PATH: process.env.PATH ?? "/usr/bin:/bin", HOME: data, APPDATA: data };
}

// The server on raw pipes, as an agent tool starts it.
function server(t, root) {
  const data = mkdtempSync(join(tmpdir(), "qv-data-"));
  t.after(() => rmSync(data, { recursive: true, force: true }));
  const child = spawn(exe, ["mcp", "--root", root], { env: environment(data), stdio: ["pipe", "pipe", "inherit"] });
  t.after(() => {
    if (child.exitCode === null && child.signalCode === null) child.kill("SIGKILL");
  });
  let buffered = "";
  const replies = [];
  child.stdout.on("data", (chunk) => {
    buffered += chunk;
    let nl;
    while ((nl = buffered.indexOf("\n")) >= 0) {
      replies.push(JSON.parse(buffered.slice(0, nl)));
      buffered = buffered.slice(nl + 1);
    }
  });
  const send = (message) => child.stdin.write(JSON.stringify({ jsonrpc: "2.0", ...message }) + "\n");
  const ended = new Promise((done) => child.on("exit", (code, signal) => done({ code, signal })));
  return { child, send, replies, ended };
}

// The process ids the script wrote, once there are `count` of them.
async function pidsWritten(file, count) {
  for (let i = 0; i < 1000; ++i) {
    if (existsSync(file)) {
      const pids = readFileSync(file, "utf8").split(/\s+/).filter(Boolean).map(Number);
      if (pids.length >= count) return pids;
    }
    await sleep(10);
  }
  return [];
}

// Gone, or a zombie nobody has reaped yet.
function running(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2)[0] !== "Z";
  } catch {
    return false;
  }
}

async function allGone(pids) {
  for (let i = 0; i < 500 && pids.some(running); ++i) await sleep(10);
  return pids.filter(running);
}

for (const signal of ["SIGKILL", "SIGTERM"]) {
  test(`a check's whole process tree ends when the server is killed with ${signal}`, async (t) => {
    // A runner whose children ignore SIGTERM, one of them in a session of its own.
    const root = project(
      t,
      "trap '' TERM\nsleep 300 & echo $! >> pids\n(trap '' TERM; exec sleep 301) & echo $! >> pids\n" +
        "setsid sleep 302 & echo $! >> pids\necho $$ >> pids\nwait\n",
    );
    const s = server(t, root);
    s.send({ id: 1, method: "initialize", params: { protocolVersion: "2025-06-18" } });
    s.send({ id: 2, method: "tools/call", params: { name: "check", arguments: {} } });
    const pids = await pidsWritten(join(root, "pids"), 4);
    assert.equal(pids.length, 4, "the check did not start");
    s.child.kill(signal);
    assert.deepEqual(await s.ended, { code: null, signal });
    assert.deepEqual(await allGone(pids), [], "left running after the server ended");
  });
}

test("closing the server's input ends a running check with it", async (t) => {
  const root = project(t, "sleep 300 & echo $! >> pids\necho $$ >> pids\nwait\n");
  const s = server(t, root);
  s.send({ id: 1, method: "tools/call", params: { name: "check", arguments: {} } });
  const pids = await pidsWritten(join(root, "pids"), 2);
  assert.equal(pids.length, 2);
  s.child.stdin.end();
  assert.deepEqual(await s.ended, { code: 0, signal: null });
  assert.deepEqual(await allGone(pids), []);
  assert.deepEqual(s.replies, [], "nobody is left to answer");
});

test("an SDK client's other calls answer while a check runs", async (t) => {
  // The checker waits until the test lets it finish.
  const root = project(t, `while [ ! -e go ]; do sleep 0.05; done\necho "$PWD/src/a.ts"\n`);
  const data = mkdtempSync(join(tmpdir(), "qv-data-"));
  t.after(() => rmSync(data, { recursive: true, force: true }));
  const client = new Client({ name: "quorvallen-tests", version: "1.0.0" });
  await client.connect(new StdioClientTransport({ command: exe, args: ["mcp", "--root", root], env: environment(data) }));
  t.after(() => client.close());

  const answered = [];
  const check = client.callTool({ name: "check", arguments: {} }).then((r) => {
    answered.push("check");
    return r;
  });
  const overview = await client.callTool({ name: "overview", arguments: {} });
  answered.push("overview");
  assert.match(overview.content[0].text, /· 0 verified\n/);
  writeFileSync(join(root, "go"), "");
  const checked = await check;
  assert.deepEqual(answered, ["overview", "check"]);
  assert.match(checked.content[0].text, /^TypeScript · 1 file clean · \d+\.\ds\n$/);
  const after = await client.callTool({ name: "overview", arguments: {} });
  assert.match(after.content[0].text, /· 1 verified\n/);
});

test("a FIFO named like a configuration file holds the server up nowhere", async (t) => {
  const root = mkdtempSync(join(tmpdir(), "qv-check-"));
  t.after(() => rmSync(root, { recursive: true, force: true }));
  writeFileSync(join(root, "a.py"), "x = 1\n");
  for (const name of ["package.json", "pyproject.toml", "tsconfig.json"]) execFileSync("mkfifo", [join(root, name)]);
  const s = server(t, root);
  s.send({ id: 1, method: "tools/call", params: { name: "check", arguments: { tests: true } } });
  s.send({ id: 2, method: "ping" });
  for (let i = 0; i < 1000 && s.replies.length < 2; ++i) await sleep(10);
  assert.deepEqual(
    s.replies.map((r) => [r.id, r.result?.content?.[0]?.text ?? r.result]),
    [
      [1, "No type checker, cargo crate or test runner found in this project."],
      [2, {}],
    ],
  );
  s.child.stdin.end();
  assert.deepEqual(await s.ended, { code: 0, signal: null });
});
