// Checks and runtime errors in the real window: the project's own type
// checker runs when the project opens and its error turns the file red; the
// page stores that health for the agents, whose MCP server then reports it;
// an exception a terminal pane prints is tied to the file it came from; and
// whatever a check started ends with the application however it ends.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";
import { openProject, typeInto } from "./panes.mjs";
import { endApplication, parentOf, writtenPids } from "./processes.mjs";

const work = process.env.QV_E2E_WORK;
const exe = process.env.QV_EXE;

const healthTitle = "return document.querySelector('[data-testid=statusbar] button[title$=\"not checked\"]')?.title ?? ''";
const healthText = "return document.querySelector('[data-testid=statusbar] button[title$=\"not checked\"]')?.textContent ?? ''";
// Opens the palette on `name`, answers whether its file entry shows `status`, and closes the palette.
const fileBadge = (name, status) => `
  const input = document.querySelector('[data-testid=palette-input]');
  if (!input) { window.dispatchEvent(new KeyboardEvent('keydown', { key: 'k', ctrlKey: true, bubbles: true })); return false; }
  const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
  if (input.value !== ${JSON.stringify(name)}) { setValue.call(input, ${JSON.stringify(name)}); input.dispatchEvent(new Event('input', { bubbles: true })); return false; }
  const found = [...document.querySelectorAll('.palette-list [role=option]')].some((o) =>
    o.querySelector('.palette-label')?.textContent === ${JSON.stringify(name)} && o.querySelector('[aria-label=${status}]'));
  if (found) input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
  return found;`;
const screenText = "return [...document.querySelectorAll('.xterm-rows')].map((r) => r.textContent).join('\\n')";
const RECORD_TOASTS = `window.__toasts = [];
  new MutationObserver(() => {
    for (const t of document.querySelectorAll('.toast')) if (!window.__toasts.includes(t.textContent)) window.__toasts.push(t.textContent);
  }).observe(document.body, { childList: true, subtree: true, characterData: true });`;

// A TypeScript project whose a.ts has a type error, b.ts imports it and c.ts is clean;
// its node_modules is this repository's page's, which holds tsc.
function typescriptProject(project) {
  fs.mkdirSync(path.join(project, "src"), { recursive: true });
  fs.writeFileSync(
    path.join(project, "tsconfig.json"),
    JSON.stringify({ compilerOptions: { strict: true, noEmit: true, skipLibCheck: true, types: [] }, include: ["src"] }),
  );
  fs.writeFileSync(path.join(project, "src", "a.ts"), 'export const total: number = "three";\n');
  fs.writeFileSync(path.join(project, "src", "b.ts"), 'import { total } from "./a";\nexport const twice = total * 2;\n');
  fs.writeFileSync(path.join(project, "src", "c.ts"), "export const one = 1;\n");
  fs.symlinkSync(path.join(process.cwd(), "ui", "node_modules"), path.join(project, "node_modules"));
}

// One MCP tool call through the real binary's server mode, as an agent makes it.
async function mcpTool(root, name, args = {}) {
  const server = spawn(exe, ["mcp", "--root", root], { stdio: ["pipe", "pipe", "ignore"], env: process.env });
  const lines = createInterface({ input: server.stdout });
  const replies = new Map();
  const waiters = new Map();
  lines.on("line", (line) => {
    const message = JSON.parse(line);
    if (waiters.has(message.id)) waiters.get(message.id)(message);
    else replies.set(message.id, message);
  });
  const ask = (id, method, params) =>
    new Promise((resolve) => {
      waiters.set(id, resolve);
      server.stdin.write(JSON.stringify({ jsonrpc: "2.0", id, method, params }) + "\n");
    });
  try {
    await ask(1, "initialize", { protocolVersion: "2025-06-18", capabilities: {}, clientInfo: { name: "e2e", version: "1" } });
    server.stdin.write(JSON.stringify({ jsonrpc: "2.0", method: "notifications/initialized" }) + "\n");
    const reply = await ask(2, "tools/call", { name, arguments: args });
    return reply.result.content[0].text;
  } finally {
    server.stdin.end();
    server.kill();
  }
}

test("a type error turns its file red, the importer at risk, and the MCP server's problems list it", async () => {
  const project = path.join(work, "checks-ts");
  typescriptProject(project);
  const healthDir = path.join(process.env.XDG_DATA_HOME, "dev.quorvallen.app", "health");
  // The mid tier type-checks a project on its own when it opens.
  const s = await openProject(project, "mid");
  try {
    await s.execute(RECORD_TOASTS);
    await s.waitFor(`${healthText}.includes('broken')`, { timeout: 120000 });
    assert.equal(await s.execute(healthText), "1 broken file");
    assert.equal(await s.execute(healthTitle), "1 verified · 1 at risk · 1 broken · 0 not checked");
    await s.waitFor("return window.__toasts.includes('Checks found 1 problem. They are marked on the map.')");

    // The page stores the marked health for the agents' server.
    const stored = () => {
      for (const name of fs.existsSync(healthDir) ? fs.readdirSync(healthDir) : []) {
        if (!name.endsWith(".json")) continue;
        const files = JSON.parse(fs.readFileSync(path.join(healthDir, name), "utf8")).files ?? {};
        if (files["src/a.ts"]?.status === "broken") return files;
      }
      return null;
    };
    for (let i = 0; i < 100 && !stored(); i++) await new Promise((r) => setTimeout(r, 100));
    const files = stored();
    assert.ok(files, "a health snapshot names src/a.ts broken");
    assert.deepEqual(Object.keys(files), ["src/a.ts", "src/b.ts", "src/c.ts"]);
    assert.deepEqual(files["src/c.ts"], { status: "ok", evidence: ["TypeScript"], problems: [] });
    assert.deepEqual(files["src/b.ts"].problems, [
      { kind: "depends-on-broken", message: "Imports src/a.ts, which is broken", line: 1 },
    ]);

    const problems = await mcpTool(project, "problems");
    assert.match(problems, /^BROKEN src\/a\.ts\n {2}L1 .*not assignable to type 'number'.* \[type-error\]\n/, problems);
    assert.match(problems, /src\/b\.ts\n {2}L1 Imports src\/a\.ts, which is broken \[depends-on-broken\]/, problems);
  } finally {
    await s.release();
  }
});

test("files whose types tsc does not check are not shown as verified", async () => {
  // allowJs without checkJs: tsc reads plain.js but reports none of its type
  // errors; off.ts opts out with // @ts-nocheck.
  const project = path.join(work, "checks-unchecked");
  fs.mkdirSync(path.join(project, "src"), { recursive: true });
  fs.writeFileSync(
    path.join(project, "tsconfig.json"),
    JSON.stringify({
      compilerOptions: { strict: true, noEmit: true, allowJs: true, skipLibCheck: true, types: [] },
      include: ["src"],
    }),
  );
  fs.writeFileSync(path.join(project, "src", "a.ts"), "export const one = 1;\n");
  fs.writeFileSync(path.join(project, "src", "plain.js"), '/** @type {number} */\nexport const n = "two";\n');
  fs.writeFileSync(path.join(project, "src", "off.ts"), '// @ts-nocheck\nexport const t: number = "three";\n');
  fs.symlinkSync(path.join(process.cwd(), "ui", "node_modules"), path.join(project, "node_modules"));
  const s = await openProject(project, "mid");
  try {
    const want = "1 verified · 0 at risk · 0 broken · 2 not checked";
    try {
      await s.waitFor(`return (${healthTitle.slice(7)}) === ${JSON.stringify(want)}`, { timeout: 120000 });
    } catch (e) {
      throw new Error(`${e.message}; the status bar says: ${await s.execute(healthTitle)}`);
    }
    await s.waitFor(fileBadge("plain.js", "Unchecked"));
  } finally {
    await s.release();
  }
});

test("a Rust file no mod brings in is not shown as verified after cargo check", async () => {
  // cargo check never compiles orphan.rs, so its type error goes unreported.
  const project = path.join(work, "checks-rust");
  fs.mkdirSync(path.join(project, "src"), { recursive: true });
  fs.writeFileSync(path.join(project, "Cargo.toml"), '[package]\nname = "w"\nversion = "0.1.0"\nedition = "2021"\n');
  fs.writeFileSync(path.join(project, "src", "main.rs"), "mod util;\nfn main() {\n    util::hi();\n}\n");
  fs.writeFileSync(path.join(project, "src", "util.rs"), "pub fn hi() {}\n");
  fs.writeFileSync(path.join(project, "src", "orphan.rs"), 'pub fn orphan() -> u8 {\n    "not a number"\n}\n');
  const s = await openProject(project);
  try {
    await s.clickWhenReady("[data-testid=tab-map]");
    await s.clickWhenReady("[data-testid=check-rows] button[aria-label^='Run checks']");
    const want = "2 verified · 0 at risk · 0 broken · 1 not checked";
    try {
      await s.waitFor(`return (${healthTitle.slice(7)}) === ${JSON.stringify(want)}`, { timeout: 120000 });
    } catch (e) {
      throw new Error(`${e.message}; the status bar says: ${await s.execute(healthTitle)}`);
    }
    await s.waitFor(fileBadge("orphan.rs", "Unchecked"));
  } finally {
    await s.release();
  }
});

test("an exception a terminal prints is tied to its project file and marks it broken", async () => {
  const project = path.join(work, "checks-runtime");
  fs.mkdirSync(path.join(project, "src"), { recursive: true });
  fs.writeFileSync(path.join(project, "src", "boom.js"), 'function go() {\n  throw new Error("kaboom");\n}\ngo();\n');
  const s = await openProject(project);
  try {
    await s.execute(RECORD_TOASTS);
    await s.clickWhenReady("[data-testid=agent-picker]");
    await s.clickWhenReady("[data-testid=pick-shell]");
    await s.waitFor("return document.querySelectorAll('.xterm-rows').length === 1");
    const title = await s.execute("return document.querySelector('.pane-title')?.textContent ?? ''");
    // The palette lists the map's files with their status: the map knows boom.js before it fails.
    await s.waitFor(fileBadge("boom.js", "Unchecked"), { timeout: 30000 });
    await typeInto(s, "node src/boom.js\uE007");
    try {
      await s.waitFor(`return (${healthText.slice(7)}) === '1 broken file'`, { timeout: 30000 });
    } catch (e) {
      throw new Error(`${e.message}; the screen shows: ${await s.execute(screenText)}`);
    }
    const toast = await s.execute("return window.__toasts.find((t) => t.startsWith('Error in boom.js from ')) ?? ''");
    assert.equal(toast, `Error in boom.js from ${title}, linked on the map`);
    await s.waitFor(fileBadge("boom.js", "Broken"));
  } finally {
    await s.release();
  }
});

// A TypeScript project whose tsc starts a tree of processes (children that
// ignore SIGTERM, one in a session of its own), writes their ids and waits.
function hangingProject(project) {
  fs.mkdirSync(path.join(project, "src"), { recursive: true });
  fs.writeFileSync(path.join(project, "tsconfig.json"), "{}\n");
  fs.writeFileSync(path.join(project, "src", "a.ts"), "export const a = 1;\n");
  const bin = path.join(project, "node_modules", "typescript", "bin");
  fs.mkdirSync(bin, { recursive: true });
  fs.writeFileSync(
    path.join(bin, "tsc"),
    "#!/bin/sh\ntrap '' TERM\nsleep 300 & echo $! >> pids\n(trap '' TERM; exec sleep 301) & echo $! >> pids\n" +
      "setsid sleep 302 & echo $! >> pids\necho $$ >> pids\nwait\n",
    { mode: 0o755 },
  );
  fs.mkdirSync(path.join(project, "node_modules", ".bin"));
  fs.symlinkSync("../typescript/bin/tsc", path.join(project, "node_modules", ".bin", "tsc"));
}

for (const end of ["its Close button", "SIGKILL"]) {
  test(`a check's whole process tree ends when the application ends by ${end}`, async () => {
    const project = path.join(work, `checks-end-${end === "SIGKILL" ? "kill" : "close"}`);
    hangingProject(project);
    const pidsFile = path.join(project, "pids");
    const s = await openProject(project, "mid");
    try {
      const pids = await writtenPids(pidsFile, 4, 30000);
      assert.equal(pids.length, 4, "the type check did not start");
      // The shell's parent is the keeper the application started it under.
      await endApplication(s, parentOf(parentOf(pids[3])), end, pids);
    } finally {
      await s.close();
    }
  });
}
