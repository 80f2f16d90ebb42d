// @vitest-environment jsdom
// The page script the proxy adds to previewed pages, run in a frame of this
// document exactly as the proxy serves it.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const [SCRIPT] = Object.values(
  import.meta.glob<string>("../../../../src/preview/agent.js", { query: "?raw", import: "default", eager: true }),
);
const APP_ORIGIN = "quorvallen://app";

type Sent = { message: Record<string, unknown>; origin: string };

let frame: HTMLIFrameElement;
let sent: Sent[];

function win(): Window & typeof globalThis {
  return frame.contentWindow as Window & typeof globalThis;
}

function run(target: Window & typeof globalThis = win()) {
  target.eval(SCRIPT);
}

function messages(type: string) {
  return sent.filter((s) => s.message.type === type).map((s) => s.message);
}

// A message from the application's page, as the frame's parent sends it.
function fromApp(data: unknown, source: unknown = win().parent) {
  win().dispatchEvent(new (win().MessageEvent)("message", { data, source: source as Window }));
}

beforeEach(() => {
  sent = [];
  frame = document.createElement("iframe");
  document.body.appendChild(frame);
  vi.spyOn(win().parent, "postMessage").mockImplementation(((message: Record<string, unknown>, origin: string) => {
    sent.push({ message, origin });
  }) as typeof window.postMessage);
  win().document.title = "Home";
});

afterEach(() => {
  frame.remove();
  vi.restoreAllMocks();
});

describe("page script", () => {
  it("reports ready once, to the application's origin only", () => {
    run();
    run();
    expect(sent).toEqual([
      { message: { type: "ready", url: win().location.href, title: "Home", __quorvallen: 1 }, origin: APP_ORIGIN },
    ]);
  });

  it("does nothing in a window that is not a frame", () => {
    const top = win().parent as Window & typeof globalThis & { __quorvallen?: boolean };
    run(top);
    expect(sent).toEqual([]);
    expect(top.__quorvallen).toBeUndefined();
  });

  it("reports errors, rejections and console errors with clipped texts", () => {
    run();
    const long = "x".repeat(1000);
    win().dispatchEvent(new (win().ErrorEvent)("error", { message: long, error: new Error(long) }));
    win().dispatchEvent(new (win().ErrorEvent)("error", {})); // a failed resource load: not reported
    const rejection = new (win().Event)("unhandledrejection") as Event & { reason?: unknown };
    rejection.reason = "plain reason";
    win().dispatchEvent(rejection);

    // A module that fails to parse: no stack, but the event names the place.
    win().dispatchEvent(
      new (win().ErrorEvent)("error", {
        message: "SyntaxError: Unexpected token ';'",
        error: new SyntaxError("Unexpected token ';'"),
        filename: "http://127.0.0.1:4000/src/main.js?t=1",
        lineno: 2,
        colno: 9,
      }),
    );

    const errors = messages("error");
    expect(errors.map((e) => [e.kind, e.message])).toEqual([
      ["error", "x".repeat(600) + "\u2026"],
      ["rejection", "plain reason"],
      ["error", "SyntaxError: Unexpected token ';'"],
    ]);
    expect(errors[1].stack).toBe("");
    expect(errors[2].stack).toMatch(/\n {4}at http:\/\/127\.0\.0\.1:4000\/src\/main\.js\?t=1:2:9$/);
  });

  it("reports a console error and still runs the page's own function", () => {
    const pageConsole = vi.fn(() => "kept");
    win().console.error = pageConsole;
    run();
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    const result = win().console.error("failed", { a: 1 }, 7, cyclic);
    expect(result).toBe("kept");
    expect(pageConsole).toHaveBeenCalledWith("failed", { a: 1 }, 7, cyclic);
    const [error] = messages("error");
    expect(error.kind).toBe("console");
    expect(error.message).toBe('failed {"a":1} 7 [object Object]');
    expect(String(error.stack).length).toBeGreaterThan(0);
  });

  it("hands each cookie the page's script sets to the proxy at once, and still sets it itself", () => {
    const posted: { method: string; url: string; sync: boolean; body: unknown }[] = [];
    class FakeRequest {
      private method = "";
      private url = "";
      private sync = false;
      open(method: string, url: string, async: boolean) {
        Object.assign(this, { method, url, sync: !async });
      }
      send(body: unknown) {
        posted.push({ method: this.method, url: this.url, sync: this.sync, body });
      }
    }
    (win() as unknown as { XMLHttpRequest: unknown }).XMLHttpRequest = FakeRequest;
    const own = vi.spyOn(win().Document.prototype, "cookie", "set");
    run();
    win().document.cookie = "sid=abc; path=/";
    expect(posted).toEqual([{ method: "POST", url: "/__quorvallen__/cookie", sync: true, body: "sid=abc; path=/" }]);
    expect(own).toHaveBeenCalledWith("sid=abc; path=/");
    // Without a path of its own the cookie is the page's folder's, as the
    // browser would keep it, not the proxy's path's. This frame's page
    // (about:blank) has no folder: the whole site.
    posted.length = 0;
    win().document.cookie = "theme=dark";
    win().document.cookie = "lang=en; Path=nowhere; SameSite=Lax";
    expect(posted.map((p) => p.body)).toEqual(["theme=dark; path=/", "lang=en; Path=nowhere; SameSite=Lax; path=/"]);
    expect(own).toHaveBeenLastCalledWith("lang=en; Path=nowhere; SameSite=Lax");
  });

  it("reports the dev server's compile error overlay as an error of the page", async () => {
    run();
    // The overlay as Vite builds it: the texts in an open shadow root.
    const overlay = (plugin: string, message: string, file: string) => {
      const el = win().document.createElement("vite-error-overlay");
      const root = el.attachShadow({ mode: "open" });
      root.innerHTML =
        `<div class="window"><span class="plugin">${plugin}</span><span class="message-body">${message}</span>` +
        `<pre class="file">${file}</pre><pre class="stack">at parse (/p/node_modules/x.js:1:1)</pre></div>`;
      return el;
    };
    win().document.body.appendChild(overlay("[plugin:vite:oxc] ", " Unexpected token ", "/p/src/main.tsx:3:9"));
    win().document.body.appendChild(overlay("", "Failed to load module", "/p/src/gone.ts"));
    // Without a line of its own, the place the message names.
    win().document.body.appendChild(
      overlay("[plugin:vite:oxc] ", "Transform failed\n[PARSE_ERROR] Unexpected token\n ╭─[ src/app.ts:4:19 ]", "/p/src/app.ts"),
    );
    // Deeper elements, and other elements, are none of its business.
    win().document.body.appendChild(win().document.createElement("div")).appendChild(overlay("", "nested", "/x.ts:1:1"));
    await new Promise((r) => setTimeout(r, 0));
    expect(messages("error").map(({ kind, message, file, line }) => ({ kind, message, file, line }))).toEqual([
      { kind: "compile", message: "[plugin:vite:oxc] Unexpected token", file: "/p/src/main.tsx", line: 3 },
      { kind: "compile", message: "Failed to load module", file: "/p/src/gone.ts", line: null },
      {
        kind: "compile",
        message: "[plugin:vite:oxc] Transform failed\n[PARSE_ERROR] Unexpected token\n ╭─[ src/app.ts:4:19 ]",
        file: "src/app.ts",
        line: 4,
      },
    ]);
  });

  it("reports the new title after a history push, once the caller is done", async () => {
    run();
    // The frame's load event is reported first.
    await new Promise((r) => setTimeout(r, 10));
    expect(messages("location")).toEqual([{ type: "location", url: win().location.href, title: "Home", __quorvallen: 1 }]);
    sent = [];
    win().history.pushState({ step: 1 }, "");
    win().document.title = "Next";
    expect(messages("location")).toEqual([]);
    await new Promise((r) => setTimeout(r, 10));
    expect(messages("location")).toEqual([{ type: "location", url: win().location.href, title: "Next", __quorvallen: 1 }]);
  });

  describe("picking", () => {
    function page(html: string) {
      win().document.body.innerHTML = html;
      run();
      sent = [];
    }

    it.each([
      { html: '<div><main id="app"><p><span id="t">x</span></p></main></div>', pick: "#t", selector: "span#t" },
      { html: '<div><main id="app"><p><b class="k">x</b></p></main></div>', pick: "b", selector: "main#app > p > b.k" },
      {
        html: '<div><div><button class="css-1x2 btn primary extra">Go</button></div></div>',
        pick: "button",
        selector: "div > div > button.btn.primary",
      },
      { html: '<div class="sc-a jsx-1 svelte-x a b c"><i>x</i></div>', pick: "i", selector: "div.a.b > i" },
    ])("a click picks $selector and never reaches the page", ({ html, pick, selector }) => {
      page(html);
      const el = win().document.querySelector(pick) as HTMLElement;
      const pageClick = vi.fn();
      el.addEventListener("click", pageClick);
      fromApp({ __quorvallen: true, type: "pick", on: true });
      expect(win().document.documentElement.style.cursor).toBe("crosshair");
      el.click();
      expect(pageClick).not.toHaveBeenCalled();
      const [picked] = messages("picked");
      expect(picked).toMatchObject({
        selector,
        tag: el.tagName.toLowerCase(),
        component: null,
        size: "0\u00d70",
        url: win().location.href,
      });
      expect(picked.html).toBe(el.outerHTML.replace(/\s+/g, " "));
      // Picking is over: the next click is the page's.
      expect(win().document.documentElement.style.cursor).toBe("");
      el.click();
      expect(pageClick).toHaveBeenCalledTimes(1);
    });

    it("escape cancels picking and is silent when not picking", () => {
      page("<p>x</p>");
      const escape = () => win().document.dispatchEvent(new (win().KeyboardEvent)("keydown", { key: "Escape" }));
      escape();
      expect(sent).toEqual([]);
      fromApp({ __quorvallen: true, type: "pick", on: true });
      escape();
      expect(messages("pick-cancelled")).toHaveLength(1);
      escape();
      expect(messages("pick-cancelled")).toHaveLength(1);
    });

    it("takes commands only from the parent window with the marker", () => {
      page("<p>x</p>");
      fromApp({ type: "pick", on: true });
      fromApp({ __quorvallen: true, type: "pick", on: true }, win());
      expect(win().document.documentElement.style.cursor).toBe("");
      fromApp({ __quorvallen: true, type: "pick", on: 1 });
      expect(win().document.documentElement.style.cursor).toBe("crosshair");
      fromApp({ __quorvallen: true, type: "pick", on: false });
      expect(win().document.documentElement.style.cursor).toBe("");
    });

    it.each([
      {
        name: "React with source information",
        setup: (el: HTMLElement) => {
          function Card() {}
          const fiber = { type: "div", return: { type: Card, _debugSource: { fileName: "src/Card.tsx", lineNumber: 12 } } };
          (el.parentElement as unknown as Record<string, unknown>)["__reactFiber$k1"] = fiber;
        },
        component: { framework: "React", name: "Card", file: "src/Card.tsx", line: 12 },
      },
      {
        name: "React 19 with a debug stack",
        setup: (el: HTMLElement) => {
          const render = () => null;
          const type = { render, displayName: "Fancy" };
          const stack =
            "Error\n at x (http://localhost:5173/node_modules/.vite/deps/react.js:3:1)\n" +
            " at Fancy (http://localhost:5173/src/ui/Fancy.tsx?t=17:40:9)";
          (el as unknown as Record<string, unknown>)["__reactFiber$z"] = { type, _debugStack: { stack } };
        },
        component: { framework: "React", name: "Fancy", file: "src/ui/Fancy.tsx", line: 40 },
      },
      {
        name: "React built for production",
        setup: (el: HTMLElement) => {
          const [anonymous] = [function () {}];
          (el as unknown as Record<string, unknown>)["__reactFiber$p"] = { type: anonymous, return: null };
        },
        component: { framework: "React", name: "Anonymous" },
      },
      {
        name: "Vue",
        setup: (el: HTMLElement) => {
          (el as unknown as Record<string, unknown>).__vueParentComponent = { type: { __name: "Panel", __file: "/p/Panel.vue" } };
        },
        component: { framework: "Vue", name: "Panel", file: "/p/Panel.vue" },
      },
      {
        name: "Svelte",
        setup: (el: HTMLElement) => {
          (el as unknown as Record<string, unknown>).__svelte_meta = { loc: { file: "src/lib/Nav.svelte", line: 3 } };
        },
        component: { framework: "Svelte", name: "Nav.svelte", file: "src/lib/Nav.svelte", line: 3 },
      },
    ])("names the component of $name", ({ setup, component }) => {
      page("<section><p><em>x</em></p></section>");
      const el = win().document.querySelector("em") as HTMLElement;
      setup(el);
      fromApp({ __quorvallen: true, type: "pick", on: true });
      el.click();
      expect(messages("picked")[0].component).toEqual(component);
    });
  });
});
