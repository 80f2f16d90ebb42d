// "Needs you" in the real window: an agent's question, replayed from the
// output of the real CLI, marks its pane, the title bar and the status bar,
// and keeps them through a focus change and a resize until a key answers it.
// A board task whose agent asks stays running. And the pane head's status
// keeps one line in the smallest window.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { fakeAgent, newRepository, openProject, typeInto } from "./panes.mjs";

const work = process.env.QV_E2E_WORK;
const fixtures = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../ui/src/views/terminals/fixtures");

// Plays Claude Code's trust screen as recorded, ignores what the terminal
// sends by itself (replies to its queries, focus and mouse reports) as the
// real program does, and takes Enter as the answer.
const replayingAgent = (fixture) => `#!/usr/bin/env node
process.stdout.write(require("fs").readFileSync(${JSON.stringify(fixture)}));
process.stdin.setRawMode(true);
process.stdin.on("data", (d) => {
  const keys = d.toString().replace(/\\x1b\\[[^A-Za-z~]*[A-Za-z~]/g, "");
  if (keys === "") return;
  process.stdout.write("\\x1b[2J\\x1b[HTrusted. Ready.\\r\\n");
});
`;

const stateNow = `({
  pills: [...document.querySelectorAll('.pane-pill')].map((p) => p.textContent),
  badge: document.querySelector('[data-testid=tab-terminals] .badge')?.textContent ?? null,
  status: document.querySelector('.statusbar')?.textContent ?? '',
  screen: document.querySelector('.xterm-rows')?.textContent ?? '',
})`;
const state = `return ${stateNow}`;

test("an agent's question shows Needs you in the pane, the title bar and the status bar until a key answers it", async () => {
  const project = path.join(work, "project-question");
  fs.mkdirSync(project, { recursive: true });
  fakeAgent("claude", replayingAgent(path.join(fixtures, "claude-trust.out")));
  const s = await openProject(project);
  try {
    await s.request("POST", "/window/rect", { width: 1440, height: 900 });
    await s.clickWhenReady("[data-testid=agent-picker]");
    await s.clickWhenReady("[data-testid=pick-claude]");
    const asking = `const s = ${stateNow}; return s.pills[0] === 'Needs you' && s.badge === '1' && s.status.includes('An agent needs you')`;
    await s.waitFor(asking);

    // Another pane takes the focus (the agent is told with a focus report).
    await s.clickWhenReady("[data-testid=agent-picker]");
    await s.clickWhenReady("[data-testid=pick-shell]");
    await s.waitFor("return document.querySelectorAll('.pane').length === 2 && document.querySelectorAll('.pane.focused').length === 1");
    // And the window shrinks, so both panes resize.
    await s.request("POST", "/window/rect", { width: 1024, height: 640 });
    await s.waitFor("return window.innerWidth === 1024");
    // Past the idle time: the question still stands.
    await new Promise((r) => setTimeout(r, 2500));
    const after = await s.execute(state);
    assert.equal(after.pills[0], "Needs you", JSON.stringify(after));
    assert.equal(after.badge, "1");
    assert.ok(after.status.includes("An agent needs you"));

    // The person answers.
    const areas = await s.findAll(".xterm-helper-textarea");
    await s.sendKeys(areas[0], "\uE007");
    await s.waitFor(`const s = ${stateNow}; return s.pills[0] !== 'Needs you' && s.badge === null`);
    assert.ok(!(await s.execute(state)).status.includes("needs you"));
  } finally {
    await s.release();
  }
});

test("each pane's status stays on one line at 1024x640 with four panes and the side map", async () => {
  const project = path.join(work, "project-pills");
  fs.mkdirSync(project, { recursive: true });
  const s = await openProject(project);
  try {
    await s.request("POST", "/window/rect", { width: 1024, height: 640 });
    for (let i = 1; i <= 4; i++) {
      await s.clickWhenReady("[data-testid=agent-picker]");
      await s.clickWhenReady("[data-testid=pick-shell]");
      await s.waitFor(`return document.querySelectorAll('.xterm-rows').length === ${i}`);
      await s.waitFor(`return [...document.querySelectorAll('.xterm-rows')][${i - 1}].textContent.match(/[$#]/) !== null`);
      await typeInto(s, "exit 1\uE007");
    }
    await s.waitFor("return [...document.querySelectorAll('.pane-pill')].every((p) => p.textContent === 'Exited · 1')");
    assert.ok(await s.execute("return document.querySelector('[data-testid=map-panel]') !== null"), "the side map is shown");
    // One line box for the text of each pill.
    const lines = await s.execute(`return [...document.querySelectorAll('.pane-pill')].map((p) => {
      const range = document.createRange();
      range.selectNodeContents(p.lastChild);
      return range.getClientRects().length;
    })`);
    assert.deepEqual(lines, [1, 1, 1, 1]);
  } finally {
    await s.release();
  }
});

test("a board task whose agent asks what to do about a spent quota waits in Running as Needs you", async () => {
  const project = path.join(work, "project-quota");
  newRepository(project);
  // Plays Gemini CLI at its prompt, and after the brief and Enter its choice
  // for a spent quota, as recorded; the menu then waits for an answer.
  fakeAgent(
    "gemini",
    `#!/usr/bin/env node
const fs = require("fs");
process.stdout.write(fs.readFileSync(${JSON.stringify(path.join(fixtures, "gemini-quota-prompt.out"))}));
process.stdin.setRawMode(true);
let asked = false;
process.stdin.on("data", (d) => {
  if (asked || !d.toString().includes("\\r")) return;
  asked = true;
  process.stdout.write(fs.readFileSync(${JSON.stringify(path.join(fixtures, "gemini-quota.out"))}));
});
`,
  );
  const s = await openProject(project, "low", "localStorage.setItem('quorvallen.board.agent', 'gemini')");
  const running = "return document.querySelector('[data-column=running]')?.textContent ?? ''";
  try {
    await s.clickWhenReady("[data-testid=tab-board]");
    await s.clickWhenReady("input[aria-label='What should an agent do?']");
    await s.waitFor("return document.querySelector('[role=radio][aria-checked=true]')?.textContent.includes('Gemini')", { timeout: 20000 });
    await s.sendKeys(await s.find("input[aria-label='What should an agent do?']"), "Answer hello");
    await s.clickWhenReady("button[title^='Ctrl+Enter']");
    await s.waitFor(`const t = (() => { ${running} })(); return t.includes('Answer hello') && t.includes('Needs you')`, { timeout: 30000 });
    // Past the time after which a task whose agent idles goes to Review.
    await new Promise((r) => setTimeout(r, 24000));
    const text = await s.execute(running);
    assert.match(text, /Answer hello/);
    assert.match(text, /Needs you/);
    assert.equal(await s.execute("return document.querySelector('[data-testid=tab-terminals] .badge')?.textContent ?? null"), "1");
  } finally {
    await s.release();
  }
});
