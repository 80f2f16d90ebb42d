// The MCP server mode driven by the official TypeScript SDK's stdio client:
// the handshake, the catalogue and a call of every tool on a small project.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const here = dirname(fileURLToPath(import.meta.url));
const exe = process.env.QV_TEST_EXE ?? resolve(here, "../../build/quorvallen");
const fixture = join(here, "fixture");

const TOOL_NAMES = [
  "overview", "search", "outline", "read_symbol", "read_lines",
  "problems", "impact", "context", "changes", "check",
];

async function connect(data) {
  const transport = new StdioClientTransport({
    command: exe,
    args: ["mcp", "--root", fixture],
    env: { PATH: process.env.PATH ?? "/usr/bin:/bin", HOME: data, APPDATA: data },
    stderr: "pipe",
  });
  const client = new Client({ name: "quorvallen-tests", version: "1.0.0" });
  await client.connect(transport);
  return client;
}

function text(result) {
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, "text");
  return result.content[0].text;
}

test("an SDK client initializes, lists the ten tools and calls each", async (t) => {
  const data = mkdtempSync(join(tmpdir(), "qv-mcp-"));
  t.after(() => rmSync(data, { recursive: true, force: true }));
  const client = await connect(data);
  t.after(() => client.close());

  assert.deepEqual(client.getServerVersion(), {
    name: "quorvallen", title: "Quorvallen project map", version: "0.1.0",
  });
  assert.deepEqual(client.getServerCapabilities(), { tools: { listChanged: false } });
  assert.match(client.getInstructions(), /^Quorvallen maps this project/);

  const { tools } = await client.listTools();
  assert.deepEqual(tools.map((tool) => tool.name), TOOL_NAMES);
  const byName = Object.fromEntries(tools.map((tool) => [tool.name, tool]));
  assert.deepEqual(byName.read_lines.inputSchema.required, ["path", "start", "end"]);
  assert.deepEqual(byName.search.inputSchema.properties.limit, { type: "integer", minimum: 1, maximum: 80 });
  assert.equal(byName.changes.inputSchema.required, undefined);

  const search = await client.callTool({ name: "search", arguments: { query: "get" } });
  assert.equal(search.isError, undefined);
  assert.equal(text(search), "src/session.ts:9  get(id: string): string | undefined");

  const symbol = await client.callTool({
    name: "read_symbol", arguments: { path: "session.ts", name: "SessionStore" },
  });
  assert.equal(
    text(symbol).split("\n").slice(0, 5).join("\n"),
    "src/session.ts:3-12 · class\n   3│/**\n   4│ * Keeps the sessions of one user.\n   5│ */\n" +
      "   6│export class SessionStore {",
  );

  const decorated = await client.callTool({
    name: "read_symbol", arguments: { path: "tool.py", name: "load_config" },
  });
  assert.match(text(decorated), /^tool\.py:4-7 · function\n   4│@staticmethod\n   5│@property\n/);

  const lines = await client.callTool({
    name: "read_lines", arguments: { path: "./lib/util.ts", start: 2, end: 2 },
  });
  assert.equal(text(lines), "lib/util.ts:2-2 of 3\n   2│  return text.split(\"\").reverse().join(\"\");\n");

  const outside = await client.callTool({ name: "read_lines", arguments: { path: "../../../etc/passwd" } });
  assert.equal(outside.isError, true);
  assert.equal(text(outside), "That path is outside the project");

  const outline = await client.callTool({ name: "outline", arguments: { path: "src/app.ts" } });
  assert.equal(
    text(outline),
    "src/app.ts · typescript · 7 lines · broken\n" +
      "imports: react, src/session.ts, ./gone (MISSING)\n" +
      "symbols:\n  5-7  export function start(): SessionStore\n" +
      "problems:\n  L3 Cannot find './gone' [broken-import]\n",
  );

  const context = await client.callTool({ name: "context", arguments: { path: "session.ts" } });
  assert.equal(
    text(context),
    "src/session.ts · typescript · 16 lines · unknown\n" +
      "imports: lib/util.ts\n" +
      "used by: src/app.ts, src/session.test.ts\n" +
      "symbols:\n" +
      "  6-12  export class SessionStore\n" +
      "    9-11  get(id: string): string | undefined\n" +
      "  14-16  export function createSession(user: string): string\n" +
      "neighbours:\n" +
      "  lib/util.ts [unknown] — hash\n" +
      "  src/app.ts [broken] — start\n" +
      "  src/session.test.ts [unknown] \n",
  );

  const impact = await client.callTool({ name: "impact", arguments: { path: "lib/util.ts" } });
  assert.equal(
    text(impact),
    "Changing lib/util.ts affects 1 files directly, 2 more indirectly.\n" +
      "direct: src/session.ts\n" +
      "indirect: src/app.ts, src/session.test.ts\n" +
      "tests to run: src/session.test.ts\n",
  );

  const overview = await client.callTool({ name: "overview", arguments: {} });
  assert.match(text(overview), /^# fixture — 3 files \(.*\) · 0 broken · 0 at risk · 0 verified\n/);
  assert.match(text(overview), /\n## Entry points \(not imported by other files\)\nsrc\/session\.ts, tool\.py\n/);
  assert.match(text(overview), /\nNext: `search` to find code/);

  const problems = await client.callTool({ name: "problems", arguments: {} });
  assert.equal(
    text(problems),
    "No known problems. Run checks in Quorvallen to verify with the type checker and tests.",
  );

  // The fixture has no type checker or test runner of its own.
  const check = await client.callTool({ name: "check", arguments: { tests: true } });
  assert.equal(text(check), "No type checker, cargo crate or test runner found in this project.");

  // The fixture lies in this repository, whose state the test cannot know.
  const changes = await client.callTool({ name: "changes", arguments: {} });
  assert.equal(changes.isError, undefined, text(changes));


  // One usage line per successful answer, written before the answer.
  const usage = readFileSync(join(data, "dev.quorvallen.app", "usage.jsonl"), "utf8")
    .trimEnd().split("\n").map((line) => JSON.parse(line));
  assert.deepEqual(usage.map((u) => u.tool), [
    "search", "read_symbol", "read_symbol", "read_lines", "outline", "context", "impact",
    "overview", "problems", "check", "changes",
  ]);
  for (const u of usage) {
    assert.deepEqual(Object.keys(u), ["t", "root", "tool", "out", "base"]);
    assert.equal(u.root, fixture);
    assert.ok(u.base >= u.out && u.out > 0, u.tool);
  }
});
