// Terminal panes with real programs in the real window: what a program
// writes may ask the terminal questions, but never reads the user's
// clipboard or types a command of its own, and what the user pastes is
// pasted, never run line by line.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { execFileSync } from "node:child_process";
import { clickOnScreen } from "./desktop.mjs";
import { openProject, restartWindow, typeInto } from "./panes.mjs";

const work = process.env.QV_E2E_WORK;
const screen = "[...document.querySelectorAll('.xterm-rows')].map((r) => r.textContent).join('\\n')";

async function shellPane(name) {
  const project = path.join(work, name);
  fs.mkdirSync(project, { recursive: true });
  const s = await openProject(project);
  await s.clickWhenReady("[data-testid=agent-picker]");
  await s.clickWhenReady("[data-testid=pick-shell]");
  await s.waitFor(`return ${screen}.includes('#') || ${screen}.includes('$')`);
  return { s, project };
}

async function waitShown(s, text, timeout = 20000) {
  try {
    await s.waitFor(`return ${screen}.includes(${JSON.stringify(text)})`, { timeout });
  } catch (e) {
    throw new Error(`${e.message}: "${text}" never showed; the screen shows: ${await s.execute(`return ${screen}`)}`);
  }
}

// Writes each query to the terminal with the line in raw mode and records,
// by name, whatever the terminal typed back within a moment.
const ASK = `
import json, os, select, sys, termios, time, tty
queries = json.loads(sys.argv[2])
old = termios.tcgetattr(0)
tty.setraw(0)
answers = {}
try:
    for name, query in queries.items():
        os.write(1, query.encode())
        got, end = b"", time.time() + 0.6
        while time.time() < end:
            if select.select([0], [], [], 0.05)[0]:
                got += os.read(0, 4096)
        answers[name] = got.decode("utf-8", "replace")
finally:
    termios.tcsetattr(0, termios.TCSADRAIN, old)
json.dump(answers, open(sys.argv[1], "w"))
print("\\r\\nasked-all")
`;

test("what a program writes cannot read the clipboard, set it, or type a command back into the shell", async () => {
  const { s, project } = await shellPane("project-queries");
  try {
    await s.invoke("plugin:clipboard-manager|write_text", { text: "clipboard-secret-41" });
    fs.writeFileSync(path.join(project, "ask.py"), ASK);
    const queries = {
      clipboardRead: "\x1b]52;c;?\x07",
      clipboardReadSt: "\x1b]52;c;?\x1b\\",
      primaryRead: "\x1b]52;p;?\x07",
      titleReport: "\x1b]2;touch titled\x07\x1b[21t",
      iconReport: "\x1b]1;touch iconed\x07\x1b[20t",
      settingReport: "\x1bP$q;touch settled\r\x1b\\",
      capabilityReport: "\x1bP+q544e\x1b\\",
      cursorReport: "\x1b[6n",
      attributes: "\x1b[c",
    };
    await typeInto(s, `python3 ask.py answers.json '${JSON.stringify(queries)}'\uE007`);
    await waitShown(s, "asked-all");
    const answers = JSON.parse(fs.readFileSync(path.join(project, "answers.json"), "utf8"));
    for (const name of ["clipboardRead", "clipboardReadSt", "primaryRead", "titleReport", "iconReport", "capabilityReport"])
      assert.equal(answers[name], "", `${name} was answered: ${JSON.stringify(answers[name])}`);
    // A setting it does not know is refused, without echoing the request.
    assert.equal(answers.settingReport, "\x1bP0$r\x1b\\");
    // The questions a program may ask are answered as any terminal does.
    assert.match(answers.cursorReport, /^\x1b\[\d+;\d+R$/);
    assert.match(answers.attributes, /^\x1b\[\?[\d;]+c$/);

    // A program that sets the clipboard does not either.
    await typeInto(s, `printf '\\e]52;c;%s\\a' "$(printf PWNED | base64)"; echo wrote-$((20+1))\uE007`);
    await waitShown(s, "wrote-21");
    await typeInto(s, "ls\uE007");
    await new Promise((r) => setTimeout(r, 500));
    assert.deepEqual(await s.invoke("plugin:clipboard-manager|read_text"), { ok: true, value: "clipboard-secret-41" });
    for (const f of ["titled", "iconed", "settled"]) assert.equal(fs.existsSync(path.join(project, f)), false, `${f} ran`);
    // The titles a program sets name neither the window nor the pane.
    assert.deepEqual(
      await s.execute("return [document.title, ...[...document.querySelectorAll('.pane-title')].map((e) => e.textContent)]"),
      ["Quorvallen", "bash"],
    );
  } finally {
    await s.release();
  }
});

test("a paste into bash stays one paste whatever key pastes it, even when the clipboard holds the end-of-paste marker", async () => {
  const { s, project } = await shellPane("project-paste-keys");
  try {
    for (const [i, key] of ["ctrl+v", "shift+Insert"].entries()) {
      const ran = path.join(project, `ran-${i}`);
      await s.invoke("plugin:clipboard-manager|write_text", { text: `echo first\x1b[201~\ntouch ${ran}\necho pasted-${i}` });
      // The keys of the X server, as a user presses them: the web view's own
      // paste key is not among the keys a driver sends.
      await clickOnScreen(s, ".xterm-screen");
      execFileSync("xdotool", ["key", key]);
      await waitShown(s, `pasted-${i}`);
      await new Promise((r) => setTimeout(r, 1000));
      assert.equal(fs.existsSync(ran), false, `a line of the paste by ${key} ran on its own`);
      // The paste waits on the line, whole, for the user's Enter.
      assert.equal(fs.existsSync(path.join(project, `first`)), false);
      execFileSync("xdotool", ["key", "ctrl+c"]);
    }
  } finally {
    await s.release();
  }
});

// A stand-in for the user's web browser, the default for http and https
// addresses in the throw-away home: it notes each address it is given.
function fakeBrowser(opened) {
  const bin = path.join(process.env.HOME, ".local", "bin", "qv-fake-browser");
  fs.mkdirSync(path.dirname(bin), { recursive: true });
  fs.writeFileSync(bin, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`, { mode: 0o755 });
  const apps = path.join(process.env.XDG_DATA_HOME, "applications");
  fs.mkdirSync(apps, { recursive: true });
  fs.writeFileSync(
    path.join(apps, "qv-fake-browser.desktop"),
    `[Desktop Entry]\nType=Application\nName=Fake Browser\nExec=${bin} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n`,
  );
  fs.mkdirSync(process.env.XDG_CONFIG_HOME, { recursive: true });
  fs.writeFileSync(
    path.join(process.env.XDG_CONFIG_HOME, "mimeapps.list"),
    "[Default Applications]\nx-scheme-handler/http=qv-fake-browser.desktop\nx-scheme-handler/https=qv-fake-browser.desktop\n",
  );
}

test("a hyperlink a program prints opens in the browser when clicked, and only an http or https one", async () => {
  const opened = path.join(work, "opened-links");
  fakeBrowser(opened);
  const { s } = await shellPane("project-hyperlinks");
  try {
    // Each link's text says nothing of where it leads, so that only the
    // hyperlink itself can open anything.
    const links = [
      ["https://example.com/docs?x=1", "web-link"],
      ["file:///etc/passwd", "file-link"],
      ["javascript:alert(1)", "script-link"],
      ["vscode://file/etc/passwd", "custom-link"],
    ];
    const printf = links.map(([uri, text]) => `\\e]8;;${uri}\\e\\\\${text}\\e]8;;\\e\\\\\\n`).join("");
    await typeInto(s, `clear; printf '${printf}'; echo printed-$((40+2))\uE007`);
    await waitShown(s, "printed-42");
    const win = execFileSync("xdotool", ["search", "--onlyvisible", "--name", "^Quorvallen$"], { encoding: "utf8" }).trim().split("\n")[0];
    for (const [, text] of links) {
      const [x, y] = await s.execute(
        `const row = [...document.querySelector('.xterm-rows').children].find((r) => r.textContent.startsWith(arguments[0]));
         const r = row.getBoundingClientRect(); return [r.x + 20, r.y + r.height / 2];`,
        [text],
      );
      // The pointer rests on the link first, as a user's does before a click.
      execFileSync("xdotool", ["mousemove", "--window", win, String(Math.round(x)), String(Math.round(y))]);
      await new Promise((r) => setTimeout(r, 300));
      execFileSync("xdotool", ["mousemove", "--window", win, String(Math.round(x) + 3), String(Math.round(y)), "click", "1"]);
      await new Promise((r) => setTimeout(r, 300));
    }
    const read = () => (fs.existsSync(opened) ? fs.readFileSync(opened, "utf8") : "");
    for (let i = 0; i < 50 && !read(); i++) await new Promise((r) => setTimeout(r, 100));
    await new Promise((r) => setTimeout(r, 1000));
    assert.equal(read(), "https://example.com/docs?x=1\n");
  } finally {
    await s.release();
  }
});

// Every file under `dir` whose bytes hold `text`.
function filesHolding(dir, text) {
  const found = [];
  const visit = (d) => {
    for (const e of fs.readdirSync(d, { withFileTypes: true })) {
      const p = path.join(d, e.name);
      if (e.isDirectory()) visit(p);
      else if (e.isFile() && fs.readFileSync(p).includes(text)) found.push(p);
    }
  };
  visit(dir);
  return found;
}

test("a password typed at a hidden prompt shows and stays nowhere, and Reopen brings the shell back without running what was typed", async () => {
  const project = path.join(work, "project-reopen");
  const ran = path.join(project, "ran");
  let s;
  ({ s } = await shellPane("project-reopen"));
  try {
    await typeInto(s, `touch ${ran}; read -s -p 'Password: ' PW; echo; echo length-$\{#PW}-read\uE007`);
    await waitShown(s, "Password:");
    await typeInto(s, "hunter2-secret\uE007");
    await waitShown(s, "length-14-read");
    assert.equal((await s.execute(`return ${screen}`)).includes("hunter2"), false, "the password was shown");
    assert.ok(fs.existsSync(ran));
    // The list of open terminals is saved as it changes.
    await new Promise((r) => setTimeout(r, 500));
  } finally {
    await s.release();
  }
  fs.rmSync(ran);
  s = await restartWindow();
  try {
    await s.clickWhenReady("[data-testid=reopen-offer] button.primary");
    await s.waitFor(`return ${screen}.includes('#') || ${screen}.includes('$')`);
    assert.deepEqual(await s.execute("return [...document.querySelectorAll('.pane-title')].map((e) => e.textContent)"), ["bash"]);
    await typeInto(s, "echo reopened-$((40+2))\uE007");
    await waitShown(s, "reopened-42");
    assert.equal(fs.existsSync(ran), false, "Reopen ran the command typed before");
  } finally {
    await s.release();
  }
  // Nothing the application, its page or its storage wrote holds the password.
  assert.deepEqual(filesHolding(process.env.HOME, "hunter2"), []);
});

// How many times `text` shows on the pane.
const shownTimes = async (s, text) => (await s.execute(`return ${screen}`)).split(text).length - 1;

async function waitShownTimes(s, text, times) {
  for (let i = 0; i < 200 && (await shownTimes(s, text)) < times; i++) await new Promise((r) => setTimeout(r, 100));
  assert.equal(await shownTimes(s, text), times, `"${text}" shows ${await shownTimes(s, text)} times: ${await s.execute(`return ${screen}`)}`);
}

test("python3's and node's prompts take arrows and history and end with Ctrl+D, and bash stops, resumes and interrupts a job", async () => {
  const { s } = await shellPane("project-repls");
  try {
    // Each program's own sign that it reads its prompt: the pane already
    // shows the other's "> ". Node's prompt redraws its preview of the line
    // between keys, and on a loaded machine a key typed in the middle of the
    // line landed at its end: the edit in the middle is Python's alone.
    for (const [program, ready, first, second, answer, edit] of [
      ["python3 -q", ">>> ", "x = 6 * 7", "print(f'py-{x}')", "py-42", true],
      ["node", "Welcome to Node.js", "const x = 6 * 7", "console.log(`node-${x}`)", "node-42", false],
    ]) {
      await typeInto(s, `${program}\uE007`);
      await waitShown(s, ready);
      await new Promise((r) => setTimeout(r, 300));
      await typeInto(s, `${first}\uE007`);
      await typeInto(s, `${second}\uE007`);
      await waitShownTimes(s, answer, 1);
      // Up twice, then down: the second line again; then Left and an edit in its middle.
      await typeInto(s, "\uE013\uE013\uE015\uE007");
      await waitShownTimes(s, answer, 2);
      if (edit) {
        // The line recalled and drawn before the cursor moves in it.
        await typeInto(s, "\uE013");
        await new Promise((r) => setTimeout(r, 300));
        await typeInto(s, "\uE012\uE012\uE012-1\uE007");
        await waitShownTimes(s, answer.replace("42", "41"), 1);
      }
      await typeInto(s, "\uE009d\uE000");
      await typeInto(s, `echo left-${program.split(" ")[0]}-$((1+1))\uE007`);
      await waitShown(s, `left-${program.split(" ")[0]}-2`);
    }
    await typeInto(s, "sleep 300\uE007");
    await new Promise((r) => setTimeout(r, 500));
    await typeInto(s, "\uE009z\uE000");
    await waitShown(s, "Stopped");
    await typeInto(s, "bg; jobs\uE007");
    await waitShown(s, "Running");
    await typeInto(s, "fg\uE007");
    await new Promise((r) => setTimeout(r, 500));
    await typeInto(s, "\uE009c\uE000");
    await typeInto(s, "echo status-$?-$((1+1))\uE007");
    await waitShown(s, "status-130-2");
  } finally {
    await s.release();
  }
});

// Prints each text on a line of its own and asks the terminal where the
// cursor stands after it; the C library's count of cells is what shells and
// line editors go by.
const WIDTHS = `
import ctypes, ctypes.util, json, locale, os, select, sys, termios, time, tty
locale.setlocale(locale.LC_ALL, "")
libc = ctypes.CDLL(ctypes.util.find_library("c"))
libc.wcswidth.argtypes = [ctypes.c_wchar_p, ctypes.c_size_t]
old = termios.tcgetattr(0)
tty.setraw(0)
found = {}
try:
    for text in json.load(open(sys.argv[2], encoding="utf-8")):
        os.write(1, ("\\r\\x1b[K" + text + "\\x1b[6n").encode())
        got, end = b"", time.time() + 2
        while time.time() < end and not got.endswith(b"R"):
            if select.select([0], [], [], 0.05)[0]:
                got += os.read(0, 100)
        found[text] = [int(got.decode().rstrip("R").split(";")[-1]) - 1, libc.wcswidth(text, len(text))]
finally:
    termios.tcsetattr(0, termios.TCSADRAIN, old)
json.dump(found, open(sys.argv[1], "w"))
print("\\r\\nmeasured-all")
`;

// Asks for mouse clicks on the alternate screen and tells the first one.
const MOUSE = `
import os, re, select, termios, time, tty
old = termios.tcgetattr(0)
tty.setraw(0)
os.write(1, b"\\x1b[?1049h\\x1b[H\\x1b[2J\\x1b[?1000h\\x1b[?1006hclick-me")
got, end = b"", time.time() + 20
while time.time() < end and not re.search(rb"\\x1b\\[<0;\\d+;\\d+M", got):
    if select.select([0], [], [], 0.05)[0]:
        got += os.read(0, 100)
os.write(1, b"\\x1b[?1000l\\x1b[?1006l\\x1b[?1049l")
termios.tcsetattr(0, termios.TCSADRAIN, old)
m = re.search(rb"\\x1b\\[<0;(\\d+);(\\d+)M", got)
print("clicked-at", m.group(1).decode() + ";" + m.group(2).decode() if m else "nowhere")
`;

test("wide and combined characters move the cursor as the C library counts them, and a program that asks for the mouse gets its clicks", async () => {
  const { s, project } = await shellPane("project-wide");
  try {
    fs.writeFileSync(path.join(project, "widths.py"), WIDTHS);
    const texts = ["中文字", "😀", "e\u0301", "a\u0308o\u0308", "👍🏽", "❤\ufe0f", "한국어", "ｆｕｌｌ", "⚡x"];
    fs.writeFileSync(path.join(project, "texts.json"), JSON.stringify(texts));
    await typeInto(s, "python3 widths.py widths.json texts.json\uE007");
    await waitShown(s, "measured-all");
    const found = JSON.parse(fs.readFileSync(path.join(project, "widths.json"), "utf8"));
    for (const text of texts) {
      const [cells, libc] = found[text];
      assert.equal(cells, libc, `${JSON.stringify(text)}: the cursor moved ${cells} cells, the C library counts ${libc}`);
    }

    // A program on the alternate screen that asks for clicks (as htop and
    // tmux do) gets the cell clicked; the shell's screen is back after it.
    fs.writeFileSync(path.join(project, "mouse.py"), MOUSE);
    await typeInto(s, "clear; echo before-$((1+1)); python3 mouse.py\uE007");
    await waitShown(s, "click-me");
    assert.equal(await shownTimes(s, "before-2"), 0, "the alternate screen shows the shell's lines");
    const [x, y] = await s.execute(
      `const row = document.querySelector('.xterm-rows').children[2].getBoundingClientRect();
       return [row.x + 4, row.y + row.height / 2];`,
    );
    const win = execFileSync("xdotool", ["search", "--onlyvisible", "--name", "^Quorvallen$"], { encoding: "utf8" }).trim().split("\n")[0];
    execFileSync("xdotool", ["mousemove", "--window", win, String(Math.round(x)), String(Math.round(y)), "click", "1"]);
    await waitShown(s, "clicked-at");
    assert.match(await s.execute(`return ${screen}`), /clicked-at 1;3(?!\d)/);
    assert.equal(await shownTimes(s, "before-2"), 1);
  } finally {
    await s.release();
  }
});

test("tmux splits and follows the pane's size, git's pager pages a long log, and a long line wraps anew when the window narrows", async () => {
  const { s, project } = await shellPane("project-tmux");
  // The server's socket in the run's own folder, which the run removes.
  const socket = path.join(work, "tmux.socket");
  const tmux = (...args) => execFileSync("tmux", ["-S", socket, ...args], { encoding: "utf8" }).trim();
  try {
    const git = (...args) => execFileSync("git", ["-C", project, ...args], { encoding: "utf8" });
    git("init", "-q", "-b", "main");
    for (let i = 1; i <= 150; i++) git("-c", "user.name=E2E", "-c", "user.email=e@x", "commit", "-q", "--allow-empty", "-m", `change number ${i}`);

    // The letter by its octal code, so that the command line itself holds
    // none: after the resize it may come back into view.
    await typeInto(s, "clear; printf '\\101%.0s' {1..500}; echo; echo printed-$((40+2))\uE007");
    await waitShown(s, "printed-42");
    const cols = () => s.execute("return document.querySelector('.xterm-rows').children[0].textContent.length");
    const wide = await cols();
    assert.equal(await shownTimes(s, "A".repeat(wide)), Math.floor(500 / wide));
    await s.request("POST", "/window/rect", { width: 1000, height: 700 });
    await s.waitFor(`return document.querySelector('.xterm-rows').children[0].textContent.length < ${wide}`);
    const narrow = await cols();
    // The same 500 letters, in rows of the new width. Only rows of nothing
    // but letters count: a prompt that comes back into view names the run's
    // folder, whose random name may hold an A.
    const letters = await s.execute(
      `return [...document.querySelector('.xterm-rows').children]
         .map((row) => row.textContent.trimEnd()).filter((t) => /^A+$/.test(t)).join('').length`,
    );
    assert.equal(letters, 500);
    assert.equal(await shownTimes(s, "A".repeat(narrow)), Math.floor(500 / narrow));

    await typeInto(s, "git log\uE007");
    await waitShown(s, "change number 150");
    await typeInto(s, "/number 90\uE007");
    await waitShown(s, "change number 90");
    await typeInto(s, "q");
    await typeInto(s, "echo paged-$((1+1))\uE007");
    await waitShown(s, "paged-2");

    await typeInto(s, `tmux -S ${socket} -f /dev/null new -s e2e\uE007`);
    await waitShown(s, "[e2e] 0:");
    await typeInto(s, "\uE009b\uE000");
    await new Promise((r) => setTimeout(r, 300));
    await typeInto(s, "%");
    for (let i = 0; i < 50 && tmux("list-panes", "-t", "e2e").split("\n").length < 2; i++) await new Promise((r) => setTimeout(r, 100));
    const sizes = () => tmux("display", "-p", "-t", "e2e", "#{window_width}x#{window_height}");
    assert.equal(tmux("list-panes", "-t", "e2e").split("\n").length, 2);
    const rows = await s.execute("return document.querySelector('.xterm-rows').children.length");
    // The window's width is the pane's, its height the pane's less tmux's status line.
    assert.equal(sizes(), `${narrow}x${rows - 1}`);
    await s.request("POST", "/window/rect", { width: 1440, height: 900 });
    for (let i = 0; i < 100 && !sizes().startsWith(`${wide}x`); i++) await new Promise((r) => setTimeout(r, 100));
    const tall = await s.execute("return document.querySelector('.xterm-rows').children.length");
    assert.equal(sizes(), `${wide}x${tall - 1}`);
    tmux("kill-server");
    // Back at the shell's prompt before typing: keys typed while the client
    // leaves go nowhere.
    await waitShown(s, "[server exited]");
    await new Promise((r) => setTimeout(r, 300));
    await typeInto(s, "echo tmux-left-$((1+1))\uE007");
    await waitShown(s, "tmux-left-2");
  } finally {
    try {
      tmux("kill-server");
    } catch {
      // Ended already.
    }
    await s.release();
  }
});

// Reads the keys pressed with the line in raw mode until "zz", and keeps them.
const KEYS = `
import os, select, sys, termios, time, tty
old = termios.tcgetattr(0)
tty.setraw(0)
print("reading-keys\\r")
got, end = b"", time.time() + 30
while time.time() < end and not got.endswith(b"zz"):
    if select.select([0], [], [], 0.05)[0]:
        got += os.read(0, 100)
termios.tcsetattr(0, termios.TCSADRAIN, old)
open(sys.argv[1], "wb").write(got)
`;

test("the keys full-screen programs use reach the program: function keys, Ctrl and Alt combinations, Escape", async () => {
  const { s, project } = await shellPane("project-keys");
  try {
    fs.writeFileSync(path.join(project, "keys.py"), KEYS);
    await typeInto(s, "python3 keys.py keys.out\uE007");
    await waitShown(s, "reading-keys");
    await clickOnScreen(s, ".xterm-screen");
    // The X server's keys, as a user presses them, with what a terminal sends for each.
    const keys = [
      ["F1", "\x1bOP"],
      ["F5", "\x1b[15~"],
      ["F10", "\x1b[21~"],
      ["F12", "\x1b[24~"],
      ["ctrl+w", "\x17"],
      ["ctrl+u", "\x15"],
      ["ctrl+r", "\x12"],
      ["ctrl+g", "\x07"],
      ["ctrl+f", "\x06"],
      ["ctrl+backslash", "\x1c"],
      ["ctrl+space", "\x00"],
      ["alt+b", "\x1bb"],
      ["ctrl+Left", "\x1b[1;5D"],
      ["Page_Up", "\x1b[5~"],
      ["Escape", "\x1b"],
    ];
    for (const [key] of keys) {
      execFileSync("xdotool", ["key", key]);
      await new Promise((r) => setTimeout(r, 100));
    }
    execFileSync("xdotool", ["type", "zz"]);
    const out = path.join(project, "keys.out");
    for (let i = 0; i < 100 && !fs.existsSync(out); i++) await new Promise((r) => setTimeout(r, 100));
    assert.equal(fs.readFileSync(out, "latin1"), keys.map(([, sent]) => sent).join("") + "zz");
  } finally {
    await s.release();
  }
});
