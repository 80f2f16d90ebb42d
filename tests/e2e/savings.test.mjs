// The Savings view in the real window: the agents' usage log summed into the
// measured savings, and the estimate worked out from the map of real code.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { openProject } from "./panes.mjs";

const text = (css) => `return document.querySelector(${JSON.stringify(css)})?.textContent ?? ''`;

test("the Savings view sums the usage log and estimates the project from its map", async () => {
  // The page's own views: real files with symbols, imports and sizes.
  const project = path.join(process.cwd(), "ui", "src", "views");
  const data = path.join(process.env.XDG_DATA_HOME, "dev.quorvallen.app");
  fs.mkdirSync(data, { recursive: true });
  const now = Date.now();
  const line = (tool, out, base, t = now) => JSON.stringify({ t, root: project, tool, out, base }) + "\n";
  // Put in place of whatever log the agents' server wrote before, as one
  // replaced by another program would be.
  const log = path.join(data, "usage.jsonl");
  fs.writeFileSync(
    `${log}.new`,
    line("outline", 300, 3000) + line("read_symbol", 200, 4000, now - 2 * 86_400_000) + "not json\n" + line("search", 500, 500),
  );
  fs.renameSync(`${log}.new`, log);

  const s = await openProject(project);
  try {
    await s.request("POST", "/window/rect", { width: 1024, height: 640 });
    await s.clickWhenReady("[data-testid=tab-savings]");
    await s.waitFor(`return (${text("[data-testid=savings-heading]").slice(7)}).startsWith('7.5× fewer tokens,')`, { timeout: 20000 });
    assert.equal(
      await s.execute(text("[data-testid=view-savings] .lede")),
      "Your agents asked the project map 3 times and got 1.0k tokens of precise answers instead of reading 7.5k tokens of full files.",
    );
    const figures = await s.execute(
      "return [...document.querySelectorAll('.savings-figure-value')].map((e) => e.textContent)",
    );
    assert.deepEqual(figures, ["6.5k", "2.7k", "333", "87%"]);
    const tools = await s.execute("return [...document.querySelectorAll('[data-testid=savings-tools] th')].map((e) => e.textContent)");
    assert.deepEqual(tools, ["Read one symbol1 call", "File outline1 call", "Search1 call"]);
    assert.equal(await s.execute("return document.querySelectorAll('.savings-chart [data-day]').length"), 14);

    await s.waitFor("return document.querySelector('[data-testid=savings-estimate]') !== null", { timeout: 30000 });
    const estimate = await s.execute(text("[data-testid=savings-estimate]"));
    assert.match(estimate, /^ON VIEWS\d+\.\d× fewer tokens/);
    assert.match(estimate, /across 12 files of different sizes/);
    // Everything the view holds stays reachable at 1024x640.
    const sideFits = await s.execute(
      "const side = document.querySelector('.savings-side'); return side.getBoundingClientRect().right <= window.innerWidth",
    );
    assert.equal(sideFits, true);
    if (process.env.QV_SCREENSHOT) fs.writeFileSync(process.env.QV_SCREENSHOT, await s.screenshot());
  } finally {
    await s.release();
  }
});

test("an agent whose registered server program is gone is shown as not connected, and Connect registers one that runs", async () => {
  const home = process.env.HOME;
  const config = path.join(home, ".codex", "config.toml");
  fs.mkdirSync(path.dirname(config), { recursive: true });
  const before = fs.existsSync(config) ? fs.readFileSync(config) : null;
  const gone = path.join(home, "gone", "quorvallen-mcp");
  fs.writeFileSync(config, `model = "o3"\n\n[mcp_servers.quorvallen]\ncommand = "${gone}"\nargs = ["mcp"]\n`);
  const state = "return document.querySelector('[data-agent=codex] .savings-link-state')?.textContent ?? ''";
  const s = await openProject(path.join(process.cwd(), "ui", "src", "views"));
  try {
    await s.clickWhenReady("[data-testid=tab-savings]");
    await s.waitFor(`return (() => { ${state} })() === 'Not connected'`, { timeout: 20000 });
    // Connect writes the program the agents are to run, which is there.
    await s.clickWhenReady("[data-agent=codex] button");
    await s.waitFor(`return (() => { ${state} })() === 'Using the project map'`, { timeout: 20000 });
    const program = /command = "([^"]+)"/.exec(fs.readFileSync(config, "utf8"))[1];
    assert.notEqual(program, gone);
    fs.accessSync(program, fs.constants.X_OK);
    // By the keyboard: the button, busy while the agent's set-up is written,
    // keeps the focus through it, so that the next key goes on from there.
    await s.execute("document.querySelector('[data-agent=codex] button').focus()");
    await s.request("POST", "/actions", { actions: [{ type: "key", id: "keys", actions: [{ type: "keyDown", value: "\uE007" }, { type: "keyUp", value: "\uE007" }] }] });
    await s.waitFor(`return (() => { ${state} })() === 'Not connected'`, { timeout: 20000 });
    assert.equal(await s.execute("return document.activeElement?.closest('[data-agent]')?.dataset.agent ?? document.activeElement?.tagName"), "codex");
  } finally {
    await s.release();
    if (before === null) fs.rmSync(config, { force: true });
    else fs.writeFileSync(config, before);
  }
});
