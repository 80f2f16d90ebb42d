// The preview proxy in front of a real Vite dev server, through the real
// window: the page gets the script tag, the script in a frame of the
// application's page reports to it, and Vite's live-reload socket works
// through the proxy, so an edited file reloads the framed page.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import net from "node:net";
import path from "node:path";
import { freePort, freshWindow, openProject } from "./panes.mjs";
import { contrast, decodePng } from "./png.mjs";

const work = process.env.QV_E2E_WORK;
const viteBin = path.resolve("ui/node_modules/vite/bin/vite.js");

async function until(check, what, timeout = 20000) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// Runs `work` with scripts and look-ups inside the Preview view's frame.
async function inPreviewFrame(s, work) {
  await s.switchToFrame(await s.find("[data-testid=preview-frame]"));
  try {
    return await work();
  } finally {
    await s.switchToParent();
  }
}

// A WebSocket handshake and the server's frames as text (the dev server's
// frames are unmasked, so their JSON is readable in the raw bytes).
function openSocket(port, pathAndQuery, protocol) {
  const socket = net.connect(port, "127.0.0.1");
  const seen = { text: "" };
  socket.on("data", (d) => (seen.text += d.toString("latin1")));
  socket.on("error", () => {});
  socket.write(
    `GET ${pathAndQuery} HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nOrigin: http://127.0.0.1:${port}\r\n` +
      "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n" +
      `Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Protocol: ${protocol}\r\n\r\n`,
  );
  return { socket, seen };
}

test("preview of a Vite dev server through the proxy", async () => {
  const app = path.join(work, "vite-app");
  fs.mkdirSync(app, { recursive: true });
  fs.writeFileSync(
    path.join(app, "index.html"),
    '<!doctype html>\n<html lang="en">\n<head><title>Fixture</title></head>\n' +
      '<body><div id="app"></div><script type="module" src="/main.js"></script></body>\n</html>\n',
  );
  const main = path.join(app, "main.js");
  fs.writeFileSync(main, 'document.getElementById("app").textContent = "one";\n');

  const devPort = await freePort();
  const vite = spawn(process.execPath, [viteBin, "--port", String(devPort), "--strictPort", "--host", "localhost"], {
    cwd: app,
    stdio: "ignore",
  });
  const s = await freshWindow();
  const sockets = [];
  try {
    await until(() => fetch(`http://localhost:${devPort}/`).then((r) => r.ok, () => false), "the dev server");

    const started = await s.invoke("preview_start", { target: `http://0.0.0.0:${devPort}/some/page` });
    assert.equal(started.ok, true, started.error);
    assert.equal(started.value.target, `http://localhost:${devPort}`);
    const url = started.value.url;
    const proxyPort = Number(new URL(url).port);
    assert.match(url, /^http:\/\/127\.0\.0\.1:\d+$/);

    // The page through the proxy carries the tag right after its head tag;
    // the script itself is served by the proxy.
    const page = await fetch(`${url}/`);
    // Kept open for the next request.
    assert.equal(page.headers.get("connection"), null);
    const html = await page.text();
    assert.match(html, /<head><script src="\/__quorvallen__\/agent\.js"><\/script>/);
    assert.equal(Number(page.headers.get("content-length")), Buffer.byteLength(html));
    const script = await fetch(`${url}/__quorvallen__/agent.js`);
    assert.equal(script.headers.get("content-type"), "text/javascript; charset=utf-8");
    assert.equal(await script.text(), fs.readFileSync(path.resolve("src/preview/agent.js"), "utf8"));

    // Vite's live-reload socket through the proxy.
    const client = await (await fetch(`${url}/@vite/client`)).text();
    const token = /const wsToken = "([^"]+)"/.exec(client)?.[1];
    assert.ok(token, "the dev server's socket token");
    const hmr = openSocket(proxyPort, `/?token=${token}`, "vite-hmr");
    sockets.push(hmr.socket);
    await until(() => hmr.seen.text.includes('"type":"connected"'), "the live-reload socket");
    assert.match(hmr.seen.text, /^HTTP\/1\.1 101 /);

    // A socket from another site is refused before it reaches the dev server.
    const foreign = net.connect(proxyPort, "127.0.0.1");
    sockets.push(foreign);
    let refused = "";
    foreign.on("data", (d) => (refused += d));
    foreign.write(
      `GET /?token=${token} HTTP/1.1\r\nHost: 127.0.0.1:${proxyPort}\r\nOrigin: http://evil.example\r\n` +
        "Connection: Upgrade\r\nUpgrade: websocket\r\n\r\n",
    );
    await until(() => refused.startsWith("HTTP/1.1 403"), "the refusal");

    // The page in a frame of the application's page: the script reports to
    // the application's origin, and the application sees where it came from.
    await s.execute(
      `window.__previewSeen = [];
       addEventListener("message", (e) => { if (e.data && e.data.__quorvallen) window.__previewSeen.push({ origin: e.origin, data: e.data }); });
       const frame = document.createElement("iframe");
       frame.id = "__preview_test";
       frame.src = arguments[0] + "/";
       document.body.appendChild(frame);`,
      [url],
    );
    const readyCount = () => s.execute("return window.__previewSeen.filter((m) => m.data.type === 'ready').length");
    await until(readyCount, "the script's ready message");
    const [ready] = await s.execute("return window.__previewSeen.filter((m) => m.data.type === 'ready')");
    assert.equal(ready.origin, url);
    assert.equal(ready.data.url, `${url}/`);
    // The script runs where its tag stands, before the title is parsed; the
    // load report has it.
    assert.equal(ready.data.title, "");
    const located = await until(
      () => s.execute("return window.__previewSeen.find((m) => m.data.type === 'location')"),
      "the load report",
    );
    assert.deepEqual(located.data, { type: "location", url: `${url}/`, title: "Fixture", __quorvallen: 1 });

    // An edit reaches the socket and reloads the framed page.
    let edits = 0;
    await until(() => {
      fs.writeFileSync(main, `document.getElementById("app").textContent = "edit ${++edits}";\n`);
      return /"type":"(full-reload|update)"/.test(hmr.seen.text);
    }, "an update on the live-reload socket");
    await until(async () => (await readyCount()) >= 2, "the framed page reloaded");

    assert.deepEqual(await s.invoke("preview_stop"), { ok: true, value: null });
  } finally {
    for (const socket of sockets) socket.destroy();
    await s.release();
    vite.kill();
  }
});

// The Preview view as a user meets it: the project's start script run from
// its button in a dev-server pane, the address the server prints becoming
// the preview, an edit reloading the framed app, a picked element, a thrown
// error tied to its file, and a framed page that tries to take the window.
test("the Preview view runs the dev server, follows edits, picks, reports errors and keeps the window", async () => {
  const escapes = { hits: 0 };
  const elsewhere = http.createServer((req, res) => {
    escapes.hits++;
    res.end("<!doctype html><p>taken</p>");
  });
  await new Promise((r) => elsewhere.listen(0, "127.0.0.1", r));

  const project = path.join(work, "preview-app");
  fs.mkdirSync(path.join(project, "src"), { recursive: true });
  const devPort = await freePort();
  fs.writeFileSync(
    path.join(project, "package.json"),
    JSON.stringify({
      name: "preview-app",
      private: true,
      scripts: { dev: `node ${viteBin} --port ${devPort} --strictPort --host localhost`, build: "true" },
    }),
  );
  fs.writeFileSync(
    path.join(project, "index.html"),
    '<!doctype html>\n<html lang="en">\n<head><title>Shop</title></head>\n<body>\n' +
      '<main><div id="app" class="greeting">one</div></main>\n<button id="boom">Boom</button>\n' +
      '<button id="escape">Escape</button>\n<script type="module" src="/src/main.js"></script>\n</body>\n</html>\n',
  );
  const main = path.join(project, "src", "main.js");
  const mainText = (word) =>
    'import { boom } from "./boom.js";\n' +
    `document.getElementById("app").textContent = "${word}";\n` +
    'document.getElementById("boom").onclick = boom;\n' +
    `document.getElementById("escape").onclick = () => { top.location = "http://127.0.0.1:${elsewhere.address().port}/taken"; };\n`;
  fs.writeFileSync(main, mainText("one"));
  fs.writeFileSync(path.join(project, "src", "boom.js"), 'export function boom() {\n  throw new Error("kaboom");\n}\n');

  const s = await openProject(project);
  const inFrame = (work) => inPreviewFrame(s, work);
  try {
    await s.clickWhenReady("[data-testid=tab-preview]");
    // The start button names the script it runs; pressing it keeps the view.
    const start = await s.waitFor(
      "const b = [...document.querySelectorAll('.preview-command')].find((b) => b.textContent.includes('npm run dev')); return b ? b.textContent : null",
      { timeout: 20000 },
    );
    assert.match(start, /vite\.js --port/);
    await s.clickWhenReady(".preview-command");
    await s.waitFor("return document.querySelector('[data-testid=preview-waiting]') !== null");
    const src = await s.waitFor(
      "const f = document.querySelector('[data-testid=preview-frame]'); return f ? f.getAttribute('src') : null",
      { timeout: 60000 },
    );
    assert.match(src, /^http:\/\/127\.0\.0\.1:\d+\/$/);
    assert.equal(await s.execute("return document.querySelector('[data-testid=tab-preview]').getAttribute('aria-current')"), "page");
    await s.waitFor(`return document.querySelector('[data-testid=preview-place]').textContent === 'localhost:${devPort}/'`);

    // The app through the proxy, and an edit that reaches it by hot reload.
    const appText = () => inFrame(() => s.execute("const a = document.getElementById('app'); return a ? a.textContent : null"));
    await until(async () => (await appText()) === "one", "the app in the frame");
    fs.writeFileSync(main, mainText("two"));
    await until(async () => (await appText()) === "two", "the edit in the frame", 30000);

    // Picking an element fills the panel.
    await s.clickWhenReady("[data-testid=preview-pick]");
    await s.waitFor("return document.querySelector('[data-testid=preview-pick]').textContent === 'Click an element…'");
    await inFrame(async () => s.click(await s.find("#app")));
    const panel = await s.waitFor(
      "const p = document.querySelector('[data-testid=preview-picked]'); return p ? p.textContent : null",
    );
    assert.match(panel, /<div>/);
    assert.match(panel, /div#app/);
    assert.match(panel, /“two”/);
    assert.equal(await s.execute("return document.activeElement.dataset.testid"), "preview-request");
    assert.equal(await s.execute("return document.querySelector('[data-testid=preview-pick]').textContent"), "Pick element");

    // A thrown error is listed, tied to its file, and reported to the map.
    await inFrame(async () => s.click(await s.find("#boom")));
    await s.waitFor("const b = document.querySelector('[data-testid=preview-errors-button]'); return b && b.textContent === '1 error'");
    await s.waitFor(
      "return [...document.querySelectorAll('.toast')].some((t) => t.textContent.includes('Error in boom.js from the preview, linked on the map'))",
    );
    await s.clickWhenReady("[data-testid=preview-errors-button]");
    const errors = await s.waitFor(
      "const p = document.querySelector('[data-testid=preview-errors]'); return p ? p.textContent : null",
    );
    assert.match(errors, /Error: kaboom/);
    assert.match(errors, /src\/boom\.js:2/);
    // On the map: the file is marked broken (the Map tab counts it) and the
    // stored health carries the page's error for the agents.
    await s.waitFor("return document.querySelector('[data-testid=tab-map] .badge') !== null");
    // Other tests of the run store health for projects of their own, one with
    // a src/boom.js too: only this page's error identifies this project's file.
    const healthDir = path.join(process.env.XDG_DATA_HOME, "dev.quorvallen.app", "health");
    const marked = await until(() => {
      for (const name of fs.existsSync(healthDir) ? fs.readdirSync(healthDir) : []) {
        const files = JSON.parse(fs.readFileSync(path.join(healthDir, name), "utf8")).files ?? {};
        const problem = files["src/boom.js"]?.problems?.find((p) => p.kind === "runtime" && p.message.endsWith("(the preview)"));
        if (problem) return { status: files["src/boom.js"].status, problem };
      }
      return null;
    }, "the stored health");
    assert.equal(marked.status, "broken");
    assert.deepEqual(marked.problem, { kind: "runtime", message: "Error: kaboom (the preview)", line: 2 });

    // The framed page cannot take the window: its frame refuses the
    // navigation (the page sees a security error), the window stays on the
    // app, and the other site is never loaded.
    await inFrame(async () => s.click(await s.find("#escape")));
    await s.waitFor("return document.querySelector('[data-testid=preview-errors]').textContent.includes('SecurityError')");
    await new Promise((r) => setTimeout(r, 1500));
    assert.match(await s.url(), /^quorvallen:\/\/app\//);
    assert.equal(escapes.hits, 0);
    assert.equal(await appText(), "two");
  } finally {
    await s.release();
    elsewhere.close();
  }
});

// A static site served by Python's http.server: small pages whose script
// reports only after the frame's load, a page written without head or html
// tags, and a link to a file that is no page.
test("the Preview view of a static site: pages without head tags, and files that are no page", async () => {
  const site = path.join(work, "static-site");
  fs.mkdirSync(site, { recursive: true });
  fs.writeFileSync(path.join(site, "package.json"), JSON.stringify({ name: "static-site", private: true }));
  fs.writeFileSync(
    path.join(site, "index.html"),
    '<!doctype html>\n<html><head><title>Home</title></head>\n<body><a id="bare" href="bare.html">bare</a></body></html>\n',
  );
  fs.writeFileSync(
    path.join(site, "bare.html"),
    '<!doctype html>\n<title>Bare</title>\n<p id="mode"></p><a id="notes" href="notes.txt">notes</a>\n' +
      "<script>document.getElementById('mode').textContent = document.compatMode;</script>\n",
  );
  fs.writeFileSync(path.join(site, "notes.txt"), "plain notes\n");
  const devPort = await freePort();
  const server = spawn("python3", ["-m", "http.server", String(devPort), "--bind", "127.0.0.1"], {
    cwd: site,
    stdio: "ignore",
  });
  const s = await openProject(site);
  const inApp = (script) => inPreviewFrame(s, () => s.execute(script));
  const clickInApp = (css) => inPreviewFrame(s, async () => s.click(await s.find(css)));
  const noScript = "return !!document.querySelector('[data-testid=preview-no-script]')";
  try {
    await until(() => fetch(`http://127.0.0.1:${devPort}/`).then((r) => r.ok, () => false), "the server");
    await s.clickWhenReady("[data-testid=tab-preview]");
    // The empty field's hint is readable: its darkest pixel, the hint's own
    // colour, stands out 4.5:1 from the field.
    const [x, y, w, h, background] = await s.execute(
      "const f = document.querySelector('#preview-address'); const b = f.getBoundingClientRect();" +
        "return [b.left, b.top, b.width, b.height, getComputedStyle(f).backgroundColor]",
    );
    const shot = decodePng(await s.screenshot());
    let darkest = [255, 255, 255];
    for (let py = Math.round(y + 4); py < y + h - 4; py++)
      for (let px = Math.round(x + 4); px < x + w - 4; px++) {
        const at = (py * shot.width + px) * 4;
        const pixel = [shot.rgba[at], shot.rgba[at + 1], shot.rgba[at + 2]];
        if (pixel[0] + pixel[1] + pixel[2] < darkest[0] + darkest[1] + darkest[2]) darkest = pixel;
      }
    const ground = background.match(/\d+/g).slice(0, 3).map(Number);
    assert.ok(contrast(darkest, ground) >= 4.5, `hint ${darkest} on ${ground}`);
    await s.sendKeys(await s.find("#preview-address"), `localhost:${devPort}/index.html`);
    await s.clickWhenReady(".preview-connect button[type=submit]");
    await s.waitFor("return !!document.querySelector('[data-testid=preview-frame]')");
    await until(async () => (await inApp("return document.title")) === "Home", "the home page");

    // The page without head tags keeps its doctype first: drawn in standards
    // mode, with the page script running.
    await clickInApp("#bare");
    await until(async () => (await inApp("return document.getElementById('mode')?.textContent")) === "CSS1Compat", "the bare page");
    await s.waitFor(`return document.querySelector('[data-testid=preview-place]').textContent === 'localhost:${devPort}/bare.html'`);
    assert.equal(await s.execute(noScript), false);

    // A text file runs no script, and the view says so.
    await clickInApp("#notes");
    await until(async () => /plain notes/.test(await inApp("return document.body.textContent")), "the text file");
    await s.waitFor(noScript);
    assert.equal(await s.execute("return document.querySelector('[data-testid=preview-pick]').disabled"), true);
  } finally {
    await s.release();
    server.kill();
  }
});

// What a real dev server does beyond plain pages, through the Preview view:
// early hints before the page, a policy that admits scripts by nonce only, a
// login cookie the page's own script keeps, a compile error shown in the dev
// server's overlay, the dev server going away and coming back while the
// frame sits on a deeper page, and Back and Forward through a page that runs
// no script.
test("the Preview view through early hints, a nonce policy, a compile error and a restart", async () => {
  const project = path.join(work, "preview-real");
  fs.mkdirSync(path.join(project, "src"), { recursive: true });
  fs.writeFileSync(path.join(project, "package.json"), JSON.stringify({ name: "preview-real", private: true }));
  fs.writeFileSync(
    path.join(project, "index.html"),
    '<!doctype html>\n<html lang="en">\n<head><title>Real</title></head>\n<body>\n' +
      '<div id="app">…</div><div id="cookie"></div>\n<script type="module" src="/src/main.ts"></script>\n</body>\n</html>\n',
  );
  const main = path.join(project, "src", "main.ts");
  // The app moves on to a place of its own, which the view follows.
  const good =
    'if (!location.search) history.replaceState(null, "", location.pathname + "?tab=2");\n' +
    'document.getElementById("app")!.textContent = "ready";\n' +
    'if (!document.cookie.includes("login=yes")) document.cookie = "login=yes; path=/";\n' +
    // Without a path: the cookie of the page's folder, /deep.
    'if (!document.cookie.includes("seen=1")) document.cookie = "seen=1";\n' +
    // As a same-site cookie, which the frame (a third party) would refuse.
    'if (!document.cookie.includes("theme=dark")) document.cookie = "theme=dark; path=/; SameSite=Strict";\n' +
    'document.getElementById("cookie")!.textContent = document.cookie;\n';
  fs.writeFileSync(main, good);
  // Early hints for every page, and a policy that lets only scripts with the
  // page's nonce run (Vite gives its own tags that nonce).
  fs.writeFileSync(
    path.join(project, "vite.config.mjs"),
    `export default {
  html: { cspNonce: "r4nd0m" },
  plugins: [{
    name: "hints-and-policy",
    configureServer(server) {
      server.middlewares.use((req, res, next) => {
        if (req.headers.accept?.includes("text/html")) {
          res.writeEarlyHints({ link: "</src/main.ts>; rel=modulepreload" });
          res.setHeader("Content-Security-Policy", "script-src 'nonce-r4nd0m'");
          // A session as a login sets it, for the dev server's own host.
          res.setHeader("Set-Cookie", "session=abc; Path=/; Domain=localhost; SameSite=Lax");
        }
        next();
      });
    },
  }],
};
`,
  );
  const devPort = await freePort();
  const startVite = () =>
    spawn(process.execPath, [viteBin, "--port", String(devPort), "--strictPort", "--host", "127.0.0.1"], {
      cwd: project,
      stdio: "ignore",
    });
  let vite = startVite();
  const devUp = () => fetch(`http://127.0.0.1:${devPort}/`).then((r) => r.ok, () => false);
  await until(devUp, "the dev server");

  const s = await openProject(project);
  const inFrame = (work) => inPreviewFrame(s, work);
  const inApp = (script) => inFrame(() => s.execute(script));
  try {
    await s.clickWhenReady("[data-testid=tab-preview]");
    const field = await s.find("#preview-address");
    await s.sendKeys(field, `localhost:${devPort}/deep/page`);
    await s.clickWhenReady(".preview-connect button[type=submit]");
    await s.waitFor("return !!document.querySelector('[data-testid=preview-frame]')");

    // Early hints came first, and the page still arrived, with the script
    // tag carrying the page's nonce.
    const url = await s.waitFor("const f = document.querySelector('[data-testid=preview-frame]'); return f && f.src");
    const proxyPort = Number(new URL(url).port);
    const raw = await new Promise((resolve) => {
      const socket = net.connect(proxyPort, "127.0.0.1");
      let text = "";
      socket.on("data", (d) => (text += d));
      socket.on("end", () => resolve(text));
      socket.write(`GET / HTTP/1.1\r\nHost: 127.0.0.1:${proxyPort}\r\nAccept: text/html\r\nConnection: close\r\n\r\n`);
    });
    assert.match(raw, /^HTTP\/1\.1 103 Early Hints\r\n/);
    assert.match(raw, /\r\n\r\nHTTP\/1\.1 200 OK\r\n/);
    assert.match(raw, /<script src="\/__quorvallen__\/agent\.js" nonce="r4nd0m"><\/script>/);

    // The app runs under its policy, and so does the page script: picking
    // works, and Escape in the app ends it.
    await until(async () => (await inApp("return document.getElementById('app').textContent")) === "ready", "the app");
    await s.waitFor(`return document.querySelector('[data-testid=preview-place]').textContent === 'localhost:${devPort}/deep/page?tab=2'`);
    const pick = await s.find("[data-testid=preview-pick]");
    await s.click(pick);
    await s.waitFor("return document.querySelector('[data-testid=preview-pick]').textContent === 'Click an element…'");
    await s.sendKeys(pick, "\uE00C");
    await s.waitFor("return document.querySelector('[data-testid=preview-pick]').textContent === 'Pick element'");
    assert.equal(await inApp("return document.documentElement.style.cursor"), "");
    await s.click(pick);
    await inFrame(async () => s.click(await s.find("#app")));
    await s.waitFor("const p = document.querySelector('[data-testid=preview-picked]'); return p && p.textContent.includes('div#app')");

    // The login cookie the page's script set is kept for the next load, and
    // so are the same-site cookies of the script and of the dev server.
    assert.match(await inApp("return document.getElementById('cookie').textContent"), /login=yes/);
    assert.match(await inApp("return document.cookie"), /theme=dark/);
    assert.match(await inApp("return document.cookie"), /session=abc/);

    // A compile error: the dev server's overlay, and the page's errors.
    // Vite sends a compile error to the pages connected at that moment, so
    // the page reloading for the change can miss it while the old page's
    // socket is still open; each further change sends it again.
    const shownError =
      "const b = document.querySelector('[data-testid=preview-errors-button]'); return b && b.textContent.includes('error')";
    for (let tries = 1; ; tries++) {
      fs.writeFileSync(main, `const broken: number = ;\n${"//\n".repeat(tries - 1)}`);
      const shown = await s.waitFor(shownError, { timeout: 7000 }).then(() => true, () => false);
      if (shown) break;
      assert.ok(tries < 3, "the compile error was never reported");
    }
    await s.clickWhenReady("[data-testid=preview-errors-button]");
    const errors = await s.waitFor("const p = document.querySelector('[data-testid=preview-errors]'); return p && p.textContent");
    assert.match(errors, /Transform failed/);
    assert.match(errors, /src\/main\.ts:1/);
    await s.waitFor(
      "return [...document.querySelectorAll('.toast')].some((t) => t.textContent.includes('Error in main.ts from the preview, linked on the map'))",
    );
    fs.writeFileSync(main, good);
    await until(async () => (await inApp("return document.getElementById('app')?.textContent")) === "ready", "the fixed app", 30000);

    // The dev server goes away: Reload shows its fallback page, and the view
    // says the page runs no script.
    vite.kill();
    await until(async () => !(await devUp()), "the dev server to stop");
    await s.clickWhenReady("button[aria-label=Reload]");
    await until(async () => /isn't answering/.test(await inApp("return document.body.textContent")), "the fallback page");
    await s.waitFor("return !!document.querySelector('[data-testid=preview-no-script]')");
    // It comes back: Reload brings the app back at the same place.
    vite = startVite();
    await until(devUp, "the dev server again");
    await s.clickWhenReady("button[aria-label=Reload]");
    await until(async () => (await inApp("return document.getElementById('app')?.textContent")) === "ready", "the app again");
    assert.equal(await inApp("return location.pathname + location.search"), "/deep/page?tab=2");
    assert.match(await inApp("return document.getElementById('cookie').textContent"), /login=yes/);
    assert.match(await inApp("return document.getElementById('cookie').textContent"), /seen=1/);
    await s.waitFor("return !document.querySelector('[data-testid=preview-no-script]')");

    // Back and Forward step through the frame's pages, also from one that
    // runs no script (a JSON answer).
    await inApp("location.href = '/package.json'");
    await until(async () => (await inApp("return location.pathname")) === "/package.json", "the JSON answer");
    await s.waitFor("return !!document.querySelector('[data-testid=preview-no-script]')");
    await s.clickWhenReady("button[aria-label=Back]");
    await until(async () => (await inApp("return document.getElementById('app')?.textContent")) === "ready", "the app after Back");
    assert.equal(await inApp("return location.pathname + location.search"), "/deep/page?tab=2");
    await s.clickWhenReady("button[aria-label=Forward]");
    await until(async () => (await inApp("return location.pathname")) === "/package.json", "the JSON answer after Forward");
    assert.match(await s.url(), /^quorvallen:\/\/app\//);
  } finally {
    await s.release();
    vite.kill();
  }
});
