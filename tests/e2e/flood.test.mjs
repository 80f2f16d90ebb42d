// Terminal output under load in the real window: a flood arrives whole, and
// a runtime error printed in a pane is tied to the project's file.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { openProject, typeInto } from "./panes.mjs";

const work = process.env.QV_E2E_WORK;

// The visible rows, one line each.
const screen = "[...document.querySelectorAll('.xterm-rows > div')].map((r) => r.textContent).join('\\n')";

// The visible rows of the pane at `index`, one line each.
const paneScreen = (index) =>
  `[...document.querySelectorAll('.xterm-rows')[${index}].children].map((r) => r.textContent).join('\\n')`;

async function openShell(s, count = 1) {
  await s.clickWhenReady("[data-testid=agent-picker]");
  await s.clickWhenReady("[data-testid=pick-shell]");
  await s.waitFor(`return document.querySelectorAll('.xterm-rows').length === ${count}`);
  const rows = paneScreen(count - 1);
  await s.waitFor(`return ${rows}.includes('#') || ${rows}.includes('$')`);
}

// Opens a new project folder of that name (with `files`, paths to their
// text), runs `body` with the window's session, and closes it.
async function inProject(name, body, files = {}) {
  const project = path.join(work, name);
  fs.mkdirSync(project, { recursive: true });
  for (const [file, text] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(project, file)), { recursive: true });
    fs.writeFileSync(path.join(project, file), text);
  }
  const s = await openProject(project);
  try {
    await body(s);
  } finally {
    await s.release();
  }
}

// Characters of `seq 1 n` as the terminal shows them (each line ends in CR LF).
function seqLength(n) {
  let total = 0;
  for (let digits = 1, from = 1; from <= n; digits++, from *= 10)
    total += (Math.min(n, from * 10 - 1) - from + 1) * (digits + 2);
  return total;
}

test("a flood larger than the terminal's own buffer arrives whole, up to its last line", async () => {
  await inProject("project-flood", async (s) => {
    await openShell(s);
    // Every data message that reaches the page is counted, and anything the
    // terminal refuses (it throws once too much is pending) is recorded, and
    // so is every acknowledgement sent as a call rather than on the stream.
    await s.execute(`
      window.__flood = { bytes: 0, refused: [], ackCalls: 0 };
      document.addEventListener("__qv_call", (e) => {
        if (JSON.parse(e.detail).cmd === "pty_ack") window.__flood.ackCalls++;
      });
      const deliver = window.__qv_deliver;
      window.__qv_deliver = (batch) => {
        for (const [, env] of batch) if (env.message && env.message.type === "data") window.__flood.bytes += env.message.bytes.length;
        deliver(batch);
      };
      const error = console.error;
      console.error = (...args) => { window.__flood.refused.push(String(args[0])); error(...args); };`);
    const n = 8000000; // about 77 MB on screen: more than the terminal buffers
    await typeInto(s, `clear; seq 1 ${n}; echo E""ND\uE007`);
    await s.waitFor(`return /^${n}\\s*$/m.test(${screen}) && /^END\\s*$/m.test(${screen})`, {
      timeout: 600000,
      interval: 1000,
    });
    const flood = await s.execute("return window.__flood");
    assert.deepEqual(flood.refused, []);
    assert.ok(flood.bytes >= seqLength(n), `${flood.bytes} bytes arrived, ${seqLength(n)} expected`);
    // The flood is far above what the core sends unacknowledged, so the
    // pane's acknowledgements on the channel stream are what carried it.
    assert.equal(flood.ackCalls, 0, "acknowledgements went as calls");
    // The lines before END are the last numbers, in order.
    const rows = (await s.execute(`return ${screen}`)).split("\n").map((r) => r.trim());
    const end = rows.indexOf("END");
    assert.deepEqual(rows.slice(end - 3, end), [String(n - 2), String(n - 1), String(n)]);
  });
});

test("a flood arrives whole while another pane is typed in, and the typing shows there", async () => {
  await inProject("project-typing", async (s) => {
    await openShell(s, 1);
    await openShell(s, 2);
    const areas = await s.findAll(".xterm-helper-textarea");
    const n = 1000000;
    await s.sendKeys(areas[0], `clear; seq 1 ${n}; echo E""ND\uE007`);
    // Words go to the second pane all through the flood and a little after.
    const ended = `return /^END\\s*$/m.test(${paneScreen(0)})`;
    let words = 0;
    for (let after = 0; after < 5; words++) {
      assert.ok(words < 20000, "the flood did not end");
      await s.sendKeys(areas[1], `w${words} `);
      if (await s.execute(ended)) after++;
    }
    // Rows joined as the wrapped line they are.
    const typed = `[...document.querySelectorAll('.xterm-rows')[1].children].map((r) => r.textContent).join('')`;
    await s.waitFor(`return ${typed}.includes('w${words - 1}')`, { timeout: 60000 });
    const rows = (await s.execute(`return ${paneScreen(0)}`)).split("\n").map((r) => r.trim());
    const end = rows.indexOf("END");
    assert.deepEqual(rows.slice(end - 3, end), [String(n - 2), String(n - 1), String(n)]);
  });
});

test("a script error printed in a pane is tied to the project's file, with a toast", async () => {
  const files = { "src/app.js": "function main() {\n  run();\n}\nmain();\n" };
  await inProject(
    "project-errors",
    async (s) => {
      await openShell(s);
      // Ordinary output first: the error comes after many messages in which
      // nothing could start a report.
      await typeInto(s, `seq 1 200000; printf 'TypeError: run is not a function\\n    at main (src/app.js:2:3)\\n'\uE007`);
      const toast = await s.waitFor(
        "const t = [...document.querySelectorAll('[data-testid=toast]')].map((e) => e.textContent).find((x) => x.includes('Error in')); return t || null",
        { timeout: 30000 },
      );
      assert.match(toast, /^Error in app\.js from \S+, linked on the map$/);
    },
    files,
  );
});

test("a Python traceback ending in a module's exception is tied to the project's file", async () => {
  const files = { "tools/load.py": 'import json\n\njson.loads("{bad")\n' };
  await inProject(
    "project-python-error",
    async (s) => {
      await openShell(s);
      await typeInto(s, "python3 tools/load.py\uE007");
      const toast = await s.waitFor(
        "const t = [...document.querySelectorAll('[data-testid=toast]')].map((e) => e.textContent).find((x) => x.includes('Error in')); return t || null",
        { timeout: 30000 },
      );
      assert.match(toast, /^Error in load\.py from \S+, linked on the map$/);
    },
    files,
  );
});

test("a program printing the same error in a loop is told by one toast", async () => {
  // Twelve seconds of the same failure, ten times a second, as a server
  // failing every request logs it.
  const files = {
    "src/loop.js":
      "let n = 0;\nconst t = setInterval(() => {\n  try {\n    null.x;\n  } catch (e) {\n    console.error(e);\n  }\n" +
      "  if (++n === 120) clearInterval(t);\n}, 100);\n",
  };
  await inProject(
    "project-error-loop",
    async (s) => {
      await openShell(s);
      await s.execute(`window.qvToasts = [];
        new MutationObserver(() => {
          for (const e of document.querySelectorAll('[data-testid=toast]'))
            if (!e.qvSeen) { e.qvSeen = true; window.qvToasts.push(e.textContent); }
        }).observe(document.body, { childList: true, subtree: true });`);
      await typeInto(s, `node src/loop.js; echo loop-$((6*7))\uE007`);
      await s.waitFor(`return ${screen}.includes('loop-42')`, { timeout: 60000 });
      const toasts = await s.execute("return window.qvToasts.filter((t) => t.startsWith('Error in'))");
      assert.deepEqual(toasts, [toasts[0]]);
      assert.match(toasts[0], /^Error in loop\.js from \S+, linked on the map$/);
    },
    files,
  );
});

test("a question printed at the end of a long output marks the pane as waiting for an answer", async () => {
  await inProject("project-question", async (s) => {
    await openShell(s);
    assert.equal(await s.execute("return document.querySelector('.pane.waiting') === null"), true);
    // The command line's echo must not hold the question: its last letter
    // is printed from its octal code.
    await typeInto(s, `seq 1 300000; printf '\\033[1mOverwrite file? [y/\\116]\\033[0m '\uE007`);
    await s.waitFor("return document.querySelector('.pane.waiting') !== null", { timeout: 60000 });
    // An answer typed into the pane clears it.
    await typeInto(s, "n");
    await s.waitFor("return document.querySelector('.pane.waiting') === null", { timeout: 30000 });
  });
});

test("the scroll bar follows a pane's output to its end, and the wheel scrolls back through it", async () => {
  await inProject("project-scroll", async (s) => {
    await openShell(s);
    // Where the scroll bar's slider stands: its top and bottom, and the bar's height.
    const slider = `const bar = document.querySelector('.xterm .scrollbar.vertical');
      const slider = bar.querySelector('.slider');
      return { top: slider.offsetTop, bottom: slider.offsetTop + slider.offsetHeight, bar: bar.clientHeight };`;
    await typeInto(s, `clear; seq 1 3000\uE007`);
    await s.waitFor(`return /^3000\\s*$/m.test(${screen})`, { timeout: 60000 });
    await s.waitFor(`const at = (() => { ${slider} })(); return at.top > 0 && at.bottom >= at.bar - 1`);
    await s.execute(
      "document.querySelector('.xterm-screen').dispatchEvent(new WheelEvent('wheel', { deltaY: -1200, deltaMode: 0, bubbles: true, cancelable: true }))",
    );
    await s.waitFor(`return !/^3000\\s*$/m.test(${screen}) && /^2\\d\\d\\d\\s*$/m.test(${screen})`);
    const at = await s.execute(slider);
    assert.ok(at.bottom < at.bar - 1, `the slider left the end: ${JSON.stringify(at)}`);
  });
});
