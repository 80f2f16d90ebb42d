// The Code view in the real window: a CRLF file opened from the tree, edited
// and saved with Ctrl+S keeps its line endings; an outside edit to a tab with
// unsaved text raises the conflict banner, and "Keep mine" writes the
// editor's text; an unedited tab takes an outside edit silently.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { openProject } from "./panes.mjs";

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
  } finally {
    await s.close();
  }
});
