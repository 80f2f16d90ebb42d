// Every view at the smallest window the product supports, as someone who
// reads small grey type or uses the keyboard alone meets it: every text, the
// small capitals that head a section included, reads at 4.5:1 with paper and
// with dark terminals; a hint in an empty field reads so too; and the
// Preview's framed page shows the focus mark while it holds the keyboard.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { CONTRAST, freePort, newRepository, openProject, pressTab, RING_CUT } from "./panes.mjs";
import { contrast, decodePng } from "./png.mjs";

const work = process.env.QV_E2E_WORK;

// A project every view has something to show of: two linked files, one of
// them changed since the last commit, and a page to preview.
function project(name) {
  const root = path.join(work, name);
  const git = newRepository(root);
  fs.mkdirSync(path.join(root, "src"));
  fs.writeFileSync(path.join(root, "index.html"), "<!doctype html>\n<title>Home</title>\n<a href='#top'>top</a> <button>press</button>\n");
  fs.writeFileSync(path.join(root, "src", "a.ts"), "import { b } from './b';\nexport const a = b + 1;\n");
  fs.writeFileSync(path.join(root, "src", "b.ts"), "export const b = 1;\n");
  git("add", ".");
  git("commit", "-q", "-m", "two files");
  fs.writeFileSync(path.join(root, "src", "b.ts"), "export const b = 2;\n");
  return root;
}

async function small(s) {
  await s.request("POST", "/window/rect", { width: 1024, height: 640 });
  await s.waitFor("return innerWidth <= 1024 && innerWidth > 984");
}

const settle = () => new Promise((r) => setTimeout(r, 1500));

// Each screen by name: how it is shown, and what more of it to open.
const SCREENS = [
  ["Terminals", "tab-terminals"],
  ["Agent menu", "tab-terminals", async (s) => s.clickWhenReady("[data-testid=agent-picker]")],
  ["Board", "tab-board"],
  ["Code", "tab-code"],
  ["Preview", "tab-preview"],
  ["Map", "tab-map"],
  [
    "Map inspector",
    "tab-map",
    async (s) => {
      await s.sendKeys(await s.find(".nmap-search"), "a.ts\uE007");
      await s.waitFor("return document.querySelector('.nmap-inspector-column [data-testid=map-inspector]') !== null");
    },
  ],
  ["Changes", "tab-source"],
  ["Savings", "tab-savings"],
  ["Tidy", "tab-organizer"],
  ["Settings", null, async (s) => s.execute("document.querySelector('[aria-label=Settings]').click()")],
  ["Machine", null, async (s) => s.execute("[...document.querySelectorAll('button')].find((b) => b.textContent === 'Machine').click()")],
];

test("every screen reads at 4.5:1 at 1024x640, its section labels included, with paper and with dark terminals", async () => {
  const root = project("legible");
  for (const dark of [false, true]) {
    const s = await openProject(root, "low", `localStorage.setItem('quorvallen.settings', JSON.stringify({ darkTerminals: ${dark} }))`);
    try {
      await small(s);
      const bad = [];
      for (const [name, tab, open] of SCREENS) {
        if (tab) await s.clickWhenReady(`[data-testid=${tab}]`);
        if (open) await open(s);
        await settle();
        for (const text of await s.execute(CONTRAST)) bad.push(`${name}: ${text}`);
        await s.execute("document.activeElement?.blur()");
      }
      assert.deepEqual(bad, [], dark ? "dark terminals" : "paper");
    } finally {
      await s.release();
    }
  }
});

test("the hint in an empty field reads at 4.5:1", async () => {
  const root = project("hints");
  const s = await openProject(root);
  try {
    await small(s);
    const fields = [
      ["tab-board", "input[aria-label='What should an agent do?']"],
      ["tab-code", ".code-filter"],
      ["tab-preview", "#preview-address"],
      ["tab-map", ".nmap-search"],
      ["tab-source", ".changes-view textarea[placeholder]"],
    ];
    // Each view once, so that its code is loaded and the next visit shows it at once.
    for (const [tab, css] of fields) {
      await s.clickWhenReady(`[data-testid=${tab}]`);
      await s.waitFor(`return document.querySelector(${JSON.stringify(css)})?.getBoundingClientRect().width > 0`);
    }
    // A field that takes the focus with its view shows no caret beside its hint.
    await s.execute("const st = document.createElement('style'); st.textContent = '* { caret-color: transparent !important; }'; document.head.append(st);");
    await settle();
    const bad = [];
    for (const [tab, css] of fields) {
      // The window is shot while the view switch repaints it: a window
      // whose page paints nothing new keeps the driver's screenshot waiting.
      await s.clickWhenReady(`[data-testid=${tab}]`);
      const shot = decodePng(await s.screenshot());
      // The darkest pixel inside the field, away from its border, is the hint's own colour.
      const [x, y, w, h, background, empty] = await s.execute(
        `const f = document.querySelector(arguments[0]); const b = f.getBoundingClientRect();
         return [b.left, b.top, b.width, b.height, getComputedStyle(f).backgroundColor, f.value === '']`,
        [css],
      );
      assert.ok(empty, css);
      const ground = background.match(/[\d.]+/g).map(Number);
      // A field without a colour of its own shows what is behind it: the lightest pixel.
      let darkest = [255, 255, 255];
      let lightest = [0, 0, 0];
      for (let py = Math.round(y + 4); py < y + Math.min(h, 40) - 4; py++)
        for (let px = Math.round(x + 4); px < x + w - 4; px++) {
          const at = (py * shot.width + px) * 4;
          const pixel = [shot.rgba[at], shot.rgba[at + 1], shot.rgba[at + 2]];
          const sum = pixel[0] + pixel[1] + pixel[2];
          if (sum < darkest[0] + darkest[1] + darkest[2]) darkest = pixel;
          if (sum > lightest[0] + lightest[1] + lightest[2]) lightest = pixel;
        }
      const behind = ground.length >= 4 && ground[3] === 0 ? lightest : ground.slice(0, 3);
      const ratio = contrast(darkest, behind);
      if (ratio < 4.5) bad.push(`${css}: ${darkest} on ${behind} ${ratio.toFixed(2)}`);
    }
    assert.deepEqual(bad, []);
  } finally {
    await s.release();
  }
});

test("the Preview's framed page shows the focus mark once Tab takes the keyboard into it, and drops it when the focus leaves", async () => {
  const root = project("framed");
  const port = await freePort();
  const server = spawn("python3", ["-m", "http.server", String(port), "--bind", "127.0.0.1"], { cwd: root, stdio: "ignore" });
  const s = await openProject(root);
  const frameMark = `const f = document.querySelector('[data-testid=preview-frame]');
    const st = getComputedStyle(f);
    return st.outlineStyle + ' ' + st.outlineWidth + ' ' + st.outlineColor;`;
  try {
    await small(s);
    for (let i = 0; i < 100 && !(await fetch(`http://127.0.0.1:${port}/`).then((r) => r.ok, () => false)); i++)
      await new Promise((r) => setTimeout(r, 100));
    await s.clickWhenReady("[data-testid=tab-preview]");
    await s.sendKeys(await s.find("#preview-address"), `127.0.0.1:${port}/index.html`);
    await s.clickWhenReady(".preview-connect button[type=submit]");
    await s.waitFor("return document.querySelector('[data-testid=preview-place]')?.textContent.includes('index.html')");
    await s.waitFor("return document.querySelector('[data-testid=preview-frame]') !== null");
    await settle();
    assert.equal(await s.execute(frameMark), "none 0px rgb(28, 27, 24)");

    // The bar's last control, then Tab into the framed page.
    await s.execute("[...document.querySelectorAll('.preview-bar button')].pop().focus()");
    await pressTab(s);
    await s.waitFor("return document.activeElement === document.querySelector('[data-testid=preview-frame]')");
    await s.waitFor(`return (() => { ${frameMark} })().startsWith('solid 2px')`).catch(async () => assert.fail(await s.execute(frameMark)));
    assert.equal(await s.execute(frameMark), "solid 2px rgb(30, 107, 79)");
    // The whole mark shows inside the view.
    assert.equal(await s.execute(RING_CUT), null);

    // Shift+Tab from the page's first control leaves the frame: the mark goes.
    await s.request("POST", "/actions", {
      actions: [
        {
          type: "key",
          id: "keys",
          actions: [
            { type: "keyDown", value: "\uE008" },
            { type: "keyDown", value: "\uE004" },
            { type: "keyUp", value: "\uE004" },
            { type: "keyUp", value: "\uE008" },
          ],
        },
      ],
    });
    await s.waitFor("return document.activeElement !== document.querySelector('[data-testid=preview-frame]')");
    await s.waitFor(`return (() => { ${frameMark} })().startsWith('none')`);

    // A click into the page gives it the focus without the keyboard's mark, as on any control.
    await s.click(await s.find("[data-testid=preview-frame]"));
    await s.waitFor("return document.activeElement === document.querySelector('[data-testid=preview-frame]')");
    await settle();
    assert.equal(await s.execute(frameMark), "none 0px rgb(28, 27, 24)");
  } finally {
    server.kill();
    await s.release();
  }
});
