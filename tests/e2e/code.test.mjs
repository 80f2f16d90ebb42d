// The Code view in the real window: a CRLF file opened from the tree, edited
// and saved with Ctrl+S keeps its line endings; an outside edit to a tab with
// unsaved text raises the conflict banner, and "Keep mine" writes the
// editor's text; an unedited tab takes an outside edit silently, and a file
// made read-only is not saved over. Every tab keeps its place and folds
// while others are shown. Keys typed while a binary file shows change no
// other file. A tab whose file is deleted on disk counts as unsaved.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { openProject, pressTab } from "./panes.mjs";
import { alive, appProcess } from "./processes.mjs";

const work = process.env.QV_E2E_WORK;
const editorText = "return document.querySelector('.code-view .cm-content')?.textContent ?? ''";
const el = (id) => ({ "element-6066-11e4-a52e-4f735466cecf": id });

test("the Code view edits and saves a CRLF file and resolves an outside edit", async () => {
  const project = path.join(work, "project-code");
  fs.mkdirSync(path.join(project, "src"), { recursive: true });
  const file = path.join(project, "src", "main.ts");
  fs.writeFileSync(file, "const a = 1;\r\nconst b = 2;\r\n");
  fs.writeFileSync(path.join(project, "src", "other.ts"), "export {};\n");
  const s = await openProject(project);
  try {
    await s.clickWhenReady("[data-testid=tab-code]");
    await s.clickWhenReady(".code-row.folder[title='src']");
    await s.clickWhenReady(".code-row.file[title='src/main.ts']");
    await s.waitFor(`return (${editorText.slice(7)}).includes('const b = 2;')`);
    await s.waitFor("return document.querySelector('.code-status')?.textContent.includes('CRLF')");

    // Typed at the start of the file, then Ctrl+S.
    const content = await s.find(".code-view .cm-content");
    await s.execute("arguments[0].focus()", [el(content)]);
    await s.sendKeys(content, "// edited\uE007");
    await s.waitFor("return document.querySelector('.code-status')?.textContent.includes('Unsaved')");
    await s.sendKeys(content, "\uE009s\uE000");
    await s.waitFor("return document.querySelector('.code-status')?.textContent.includes('Saved')");
    assert.equal(fs.readFileSync(file, "utf8"), "// edited\r\nconst a = 1;\r\nconst b = 2;\r\n");

    // Unsaved text, then an agent writes the file: the banner, and Keep mine.
    await s.sendKeys(content, "// mine\uE007");
    fs.writeFileSync(file, "// theirs\r\n");
    await s.execute("window.dispatchEvent(new Event('focus'))");
    await s.waitFor("return document.querySelector('.code-banner.conflict')?.textContent.includes('main.ts changed on disk')");
    assert.equal(fs.readFileSync(file, "utf8"), "// theirs\r\n");
    await s.clickWhenReady(".code-banner.conflict button.primary");
    await s.waitFor("return !document.querySelector('.code-banner.conflict')");
    assert.equal(fs.readFileSync(file, "utf8"), "// edited\r\n// mine\r\nconst a = 1;\r\nconst b = 2;\r\n");

    // Nothing unsaved now: an outside edit shows up without a question.
    fs.writeFileSync(file, "// agent again\r\n");
    await s.execute("window.dispatchEvent(new Event('focus'))");
    await s.waitFor(`return (${editorText.slice(7)}).includes('// agent again')`);
    assert.equal(await s.execute("return !!document.querySelector('.code-banner.conflict')"), false);

    // Made read-only outside, the file is not saved over: the save says so
    // and the edit stays unsaved.
    fs.chmodSync(file, 0o444);
    await s.sendKeys(content, "// locked\uE007");
    await s.sendKeys(content, "\uE009s\uE000");
    await s.waitFor("return document.body.textContent.includes(\"Couldn't save main.ts: Permission denied\")");
    assert.equal(await s.execute("return document.querySelector('.code-status')?.textContent.includes('Unsaved')"), true);
    assert.equal(fs.readFileSync(file, "utf8"), "// agent again\r\n");
    assert.equal(fs.statSync(file).mode & 0o777, 0o444);
  } finally {
    await s.release();
  }
});

test("Ctrl+S twice in a row saves without a banner about a change on disk", async () => {
  const project = path.join(work, "project-code-twice");
  fs.mkdirSync(project, { recursive: true });
  const file = path.join(project, "view.js");
  fs.copyFileSync(path.resolve("ui/node_modules/@codemirror/view/dist/index.js"), file);
  const original = fs.readFileSync(file, "utf8");
  const s = await openProject(project);
  const view = "document.querySelector('.code-view .cm-content').cmTile.root.view";
  try {
    await s.clickWhenReady("[data-testid=tab-code]");
    await s.clickWhenReady(".code-row.file[title='view.js']");
    await s.waitFor("return document.querySelector('.code-status .code-path')?.textContent === 'view.js'");
    await s.execute(`${view}.focus()`);
    await s.sendKeys(await s.find(".code-view .cm-content"), "// mine\uE007");
    // Two presses before the first save has answered.
    await s.execute(
      `const c = ${view}.contentDOM;
       for (let i = 0; i < 2; i++)
         c.dispatchEvent(new KeyboardEvent("keydown", { key: "s", code: "KeyS", keyCode: 83, ctrlKey: true, bubbles: true, cancelable: true }));`,
    );
    await s.waitFor("return document.querySelector('.code-status')?.textContent.includes('Saved')");
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(await s.execute("return document.querySelector('.code-banner')?.textContent ?? null"), null);
    assert.equal(fs.readFileSync(file, "utf8"), `// mine\n${original}`);
  } finally {
    await s.release();
  }
});

test("every line keeps its own ending through a one-line edit, and the tree works by keyboard at 1024x640", async () => {
  const project = path.join(work, "project-code-ends");
  fs.mkdirSync(path.join(project, "src"), { recursive: true });
  const files = {
    "src/mac.txt": "first\rsecond\rthird\r",
    "src/mixed.ts": "const a = 1;\r\nconst b = 2;\nconst c = 3;\r\n",
  };
  for (const [name, text] of Object.entries(files)) fs.writeFileSync(path.join(project, name), text);
  for (let i = 0; i < 12; i++) fs.writeFileSync(path.join(project, `long-file-name-number-${i}.md`), `# ${i}\n`);
  const s = await openProject(project);
  try {
    await s.request("POST", "/window/rect", { width: 1024, height: 640 });
    await s.clickWhenReady("[data-testid=tab-code]");
    await s.waitFor("return document.querySelectorAll('.code-row').length > 0");
    const filter = await s.find(".code-filter");

    // Enter in the filter opens the first match; the arrows and Enter open another.
    await s.sendKeys(filter, "mac\uE007");
    await s.waitFor("return document.querySelector('.code-status .code-path')?.textContent === 'src/mac.txt'");
    await s.waitFor("return document.querySelector('.code-status')?.textContent.includes('CR')");
    // A new line after the first, then Ctrl+S: the CRs stay CRs.
    const content = await s.find(".code-view .cm-content");
    await s.execute(
      `const view = document.querySelector('.code-view .cm-content').cmTile.root.view;
       view.dispatch({ selection: { anchor: view.state.doc.line(1).to } }); view.focus();`,
    );
    await s.sendKeys(content, "\uE007added\uE009s\uE000");
    await s.waitFor("return document.querySelector('.code-status')?.textContent.includes('Saved')");
    assert.equal(fs.readFileSync(path.join(project, "src/mac.txt"), "latin1"), "first\radded\rsecond\rthird\r");

    await s.execute("const f = document.querySelector('.code-filter'); f.focus(); f.select();");
    await s.sendKeys(filter, "src\uE015\uE015\uE007");
    await s.waitFor("return document.querySelector('.code-status .code-path')?.textContent === 'src/mixed.ts'");
    await s.waitFor("return document.querySelector('.code-status')?.textContent.includes('Mixed')");
    await s.execute(
      `const view = document.querySelector('.code-view .cm-content').cmTile.root.view;
       view.dispatch({ selection: { anchor: view.state.doc.line(2).to - 1 } }); view.focus();`,
    );
    await s.sendKeys(content, "0\uE009s\uE000");
    await s.waitFor("return document.querySelector('.code-status')?.textContent.includes('Saved')");
    assert.equal(fs.readFileSync(path.join(project, "src/mixed.ts"), "latin1"), "const a = 1;\r\nconst b = 20;\nconst c = 3;\r\n");

    // One Tab stop in the tree: the filter emptied, Tab reaches the current row, the arrows move on.
    await s.execute("const f = document.querySelector('.code-filter'); f.focus(); f.select();");
    await s.sendKeys(filter, "\uE003");
    assert.equal(await s.execute("return document.querySelectorAll('.code-row[tabindex=\"0\"]').length"), 1);
    await s.sendKeys(filter, "\uE004");
    const row = () => s.execute("return document.activeElement.getAttribute('title')");
    assert.equal(await row(), "src/mixed.ts");
    await s.sendKeys(await s.find(".code-row[tabindex='0']"), "\uE012");
    assert.equal(await row(), "src");
    // Left again folds it, Down goes past it, Enter opens.
    await s.sendKeys(await s.find(".code-row[tabindex='0']"), "\uE012");
    assert.equal(await s.execute("return document.querySelectorAll('.code-row[title^=\"src/\"]').length"), 0);
    await s.sendKeys(await s.find(".code-row[tabindex='0']"), "\uE015\uE007");
    await s.waitFor("return document.querySelector('.code-status .code-path')?.textContent === 'long-file-name-number-0.md'");

    // Many tabs in a narrow window: the active one is scrolled into sight.
    for (let i = 1; i < 12; i++) {
      await s.execute("const f = document.querySelector('.code-filter'); f.focus(); f.select();");
      await s.sendKeys(filter, `number-${i}.md\uE007`);
      await s.waitFor(`return document.querySelector('.code-tab.active')?.title === 'long-file-name-number-${i}.md'`);
    }
    const inSight = await s.execute(
      `const row = document.querySelector('.code-tabs').getBoundingClientRect();
       const tab = document.querySelector('.code-tab.active').getBoundingClientRect();
       return tab.left >= row.left - 1 && tab.right <= row.right + 1;`,
    );
    assert.equal(inSight, true);
  } finally {
    await s.release();
  }
});

test("every tab keeps its own scroll place and folds, across tab switches, reloads in view and out of it, and a visit to another view", async () => {
  // Two long real files: the editor library's own sources.
  const project = path.join(work, "project-code-scroll");
  fs.mkdirSync(path.join(project, "lib"), { recursive: true });
  const modules = path.resolve("ui/node_modules/@codemirror");
  fs.copyFileSync(path.join(modules, "view/dist/index.js"), path.join(project, "lib/view.js"));
  fs.copyFileSync(path.join(modules, "state/dist/index.js"), path.join(project, "lib/state.js"));
  const s = await openProject(project);
  const view = "document.querySelector('.code-view .cm-content').cmTile.root.view";
  // The number of the line at the top of the editor.
  const top = `((v) => v.state.doc.lineAt(v.lineBlockAtHeight(v.scrollDOM.scrollTop).from).number)(${view})`;
  const topLine = () => s.execute(`return ${top}`);
  // Scrolls as the wheel does, then waits for the editor to draw there.
  const scrollTo = async (line) => {
    await s.execute(`const v = ${view}; v.scrollDOM.scrollTop = v.lineBlockAt(v.state.doc.line(arguments[0]).from).top;`, [line]);
    await s.waitFor(`const v = ${view}; return v.viewport.from <= v.state.doc.line(${line}).from && v.viewport.to > v.state.doc.line(${line}).from;`);
  };
  // The editor scrolls in its next frame: a while for it, then the place is checked.
  const settled = (line) => s.waitFor(`return ${top} === ${line}`, { timeout: 3000 }).catch(() => {});
  const open = async (file) => {
    await s.execute("const f = document.querySelector('.code-filter'); f.focus(); f.select();");
    await s.sendKeys(await s.find(".code-filter"), `${file}\uE007`);
    await s.waitFor(`return document.querySelector('.code-status .code-path')?.textContent === '${file}'`);
  };
  try {
    await s.clickWhenReady("[data-testid=tab-code]");
    await s.waitFor("return document.querySelectorAll('.code-row').length > 0");
    await open("lib/view.js");
    await scrollTo(6000);
    const viewTop = await topLine();
    assert.ok(viewTop >= 5990 && viewTop <= 6010, `top line ${viewTop}`);
    // An agent adds a line at the top of the file being read: the text
    // reloads in one change and the editor stays at the same line.
    const viewFile = path.join(project, "lib/view.js");
    fs.writeFileSync(viewFile, `// agent\n${fs.readFileSync(viewFile, "utf8")}`);
    await s.execute("window.dispatchEvent(new Event('focus'))");
    await s.waitFor(`return ${view}.state.doc.line(1).text === '// agent'`);
    await settled(viewTop);
    assert.equal(await topLine(), viewTop);
    await open("lib/state.js");
    await scrollTo(2500);
    const stateTop = await topLine();
    // The agent writes it again while another tab shows: it reloads out of sight.
    fs.writeFileSync(viewFile, `// agent again\n${fs.readFileSync(viewFile, "utf8")}`);
    await s.execute("window.dispatchEvent(new Event('focus'))");
    await new Promise((r) => setTimeout(r, 1500));

    // Back and forth by the tabs: each file shows where it was left.
    await s.clickWhenReady(".code-tab[title='lib/view.js']");
    await s.waitFor("return document.querySelector('.code-status .code-path')?.textContent === 'lib/view.js'");
    await s.waitFor(`return ${view}.state.doc.line(1).text === '// agent again'`);
    await settled(viewTop);
    assert.equal(await topLine(), viewTop);
    await s.clickWhenReady(".code-tab[title='lib/state.js']");
    await s.waitFor("return document.querySelector('.code-status .code-path')?.textContent === 'lib/state.js'");
    await settled(stateTop);
    assert.equal(await topLine(), stateTop);

    // Another view and back: still there.
    await s.clickWhenReady("[data-testid=tab-board]");
    await s.clickWhenReady("[data-testid=tab-code]");
    await settled(stateTop);
    assert.equal(await topLine(), stateTop);

    // A fold is part of what the tab keeps.
    await s.clickWhenReady(".code-view .cm-foldGutter span[title='Fold line']");
    const folds = "return document.querySelectorAll('.code-view .cm-foldPlaceholder').length";
    await s.waitFor(`${folds} === 1`);
    await s.clickWhenReady(".code-tab[title='lib/view.js']");
    await s.waitFor(`${folds} === 0`);
    await s.clickWhenReady(".code-tab[title='lib/state.js']");
    await s.waitFor(`${folds} === 1`);
  } finally {
    await s.release();
  }
});

test("closing the window over unsaved edits asks first, and Cancel keeps the window and the text", async () => {
  const project = path.join(work, "project-code-leave");
  fs.mkdirSync(project, { recursive: true });
  fs.writeFileSync(path.join(project, "notes.md"), "first line\n");
  const s = await openProject(project);
  const app = appProcess();
  try {
    await s.clickWhenReady("[data-testid=tab-code]");
    await s.clickWhenReady(".code-row.file[title='notes.md']");
    await s.waitFor(`return (${editorText.slice(7)}).includes('first line')`);
    const content = await s.find(".code-view .cm-content");
    await s.execute("arguments[0].focus()", [el(content)]);
    await s.sendKeys(content, "typed, not saved\uE007");
    await s.waitFor("return document.querySelector('.code-status')?.textContent.includes('Unsaved')");

    await s.clickWhenReady(".window-buttons .close");
    await s.waitFor("return document.querySelector('[role=alertdialog]')?.textContent.includes('notes.md has unsaved changes. Close the window anyway?')");
    // The question is modal: Tab goes round its two buttons, never on to the controls behind the backdrop.
    const inPrompt = "return document.activeElement.closest('[role=alertdialog]') ? document.activeElement.textContent : document.activeElement.outerHTML.slice(0, 80)";
    const stops = [];
    for (let i = 0; i < 3; i++) {
      await pressTab(s);
      stops.push(await s.execute(inPrompt));
    }
    assert.deepEqual(stops, ["Close window", "Cancel", "Close window"]);
    // Escape, from the focused Cancel, keeps everything.
    await s.sendKeys(await s.find(".leave-prompt button"), "\uE00C");
    await s.waitFor("return !document.querySelector('.leave-prompt')");
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(alive(app), true, "the window stayed open");
    assert.ok((await s.execute(editorText)).includes("typed, not saved"));

    await s.clickWhenReady(".window-buttons .close");
    // The click ends the application: its answer may be lost with it, and
    // a retry would only meet the ended session.
    await s.waitFor("return document.querySelector('.leave-prompt button.primary') !== null");
    await s.click(await s.find(".leave-prompt button.primary")).catch(() => {});
    for (let i = 0; i < 100 && alive(app); i++) await new Promise((r) => setTimeout(r, 100));
    assert.equal(alive(app), false, "Close window ends the application");
    assert.equal(fs.readFileSync(path.join(project, "notes.md"), "utf8"), "first line\n");
  } finally {
    if (alive(app)) await s.release();
    else await s.close();
  }
});

test("keys typed while a binary file shows reach no other file", async () => {
  // A real binary: a compiled parser module from the installed packages.
  const project = path.join(work, "project-code-binary");
  fs.mkdirSync(project, { recursive: true });
  fs.writeFileSync(path.join(project, "a.ts"), "export const a = 1;\n");
  const binary = path.resolve("third_party/node_modules/tree-sitter-typescript/prebuilds/linux-x64/tree-sitter-typescript.node");
  fs.copyFileSync(binary, path.join(project, "parser.node"));
  // Keys pressed where the focus is, as a user presses them.
  const press = (...keys) =>
    s.request("POST", "/actions", {
      actions: [{ type: "key", id: "keys", actions: keys.flatMap((k) => [{ type: "keyDown", value: k }, { type: "keyUp", value: k }]) }],
    });
  const s = await openProject(project);
  try {
    await s.clickWhenReady("[data-testid=tab-code]");
    await s.clickWhenReady(".code-row.file[title='a.ts']");
    await s.waitFor("return document.querySelector('.code-status .code-path')?.textContent === 'a.ts'");
    await s.execute("document.querySelector('.code-view .cm-content').cmTile.root.view.focus()");
    // From the editor, the palette opens the binary file.
    await s.request("POST", "/actions", {
      actions: [{ type: "key", id: "keys", actions: [{ type: "keyDown", value: "\uE009" }, { type: "keyDown", value: "k" }, { type: "keyUp", value: "k" }, { type: "keyUp", value: "\uE009" }] }],
    });
    await s.waitFor("return document.activeElement?.dataset.testid === 'palette-input'");
    await press(..."parser.node");
    await s.waitFor("return document.querySelector('.palette-list [role=option]')?.textContent.includes('parser.node')");
    await press("\uE007");
    await s.waitFor("return document.querySelector('.code-main .code-empty p')?.textContent === 'Binary file. Open it in another app.'");
    await press(..."zzz");
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(await s.execute("return document.querySelector('.code-tab[title=\"a.ts\"] .code-tab-close').textContent"), "×");
    await s.clickWhenReady(".code-tab[title='a.ts']");
    await s.waitFor("return document.querySelector('.code-status .code-path')?.textContent === 'a.ts'");
    assert.equal(await s.execute(editorText), "export const a = 1;");
    assert.equal(fs.readFileSync(path.join(project, "a.ts"), "utf8"), "export const a = 1;\n");
    assert.ok(fs.readFileSync(path.join(project, "parser.node")).equals(fs.readFileSync(binary)));
  } finally {
    await s.release();
  }
});

test("a tab whose file is deleted on disk says it is unsaved, asks before it closes, and Ctrl+S puts the file back", async () => {
  // A real module, deleted as an agent would delete it; the map's update tells the view.
  const project = path.join(work, "project-code-deleted");
  fs.mkdirSync(path.join(project, "core"), { recursive: true });
  const real = path.resolve("ui/node_modules/zod/v4/core/util.js");
  const file = path.join(project, "core", "util.js");
  fs.copyFileSync(real, file);
  const s = await openProject(project);
  try {
    await s.clickWhenReady("[data-testid=tab-code]");
    await s.clickWhenReady(".code-row.folder[title='core']");
    await s.clickWhenReady(".code-row.file[title='core/util.js']");
    await s.waitFor("return document.querySelector('.code-status')?.textContent.includes('Saved')");
    fs.rmSync(file);
    await s.waitFor("return document.querySelector('.code-status')?.textContent.includes('Unsaved · Ctrl S')");
    assert.equal(await s.execute("return document.querySelector('.code-tab[title=\"core/util.js\"] .code-tab-close').textContent"), "●");
    // Closing would lose the only copy: the question comes, and No keeps the tab.
    await s.clickWhenReady(".code-tab[title='core/util.js'] .code-tab-close");
    await s.waitFor("return document.querySelector('.code-banner[role=alertdialog]')?.textContent.includes('util.js has unsaved changes. Close it anyway?')");
    await s.clickWhenReady(".code-banner[role=alertdialog] button:not(.primary)");
    await s.waitFor("return !document.querySelector('.code-banner[role=alertdialog]')");
    assert.equal(await s.execute("return document.querySelector('.code-tab.active')?.title"), "core/util.js");
    const content = await s.find(".code-view .cm-content");
    await s.execute("arguments[0].focus()", [el(content)]);
    await s.sendKeys(content, "\uE009s\uE000");
    await s.waitFor("return document.querySelector('.code-status')?.textContent.includes('Saved')");
    assert.ok(fs.readFileSync(file).equals(fs.readFileSync(real)));
  } finally {
    await s.release();
  }
});
