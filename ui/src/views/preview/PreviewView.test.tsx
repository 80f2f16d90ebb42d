import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installErrorSink, type FoundError } from "../../errors/errorSink";
import { setToastSink, type Toast } from "../../frame/toast";
import { FakeHost } from "../../test/fakeHost";
import { PreviewView, type PreviewViewProps } from "./PreviewView";

const PROXY = "http://127.0.0.1:40111";
const flush = () => act(async () => {});

let host: FakeHost;
let reported: [FoundError, string][];
let toasts: Toast[];
let removeSink: () => void;
let removeToasts: () => void;

beforeEach(() => {
  reported = [];
  toasts = [];
  host = new FakeHost().on("preview_start", ({ target }) => {
    const t = String(target);
    if (!t.startsWith("http://")) throw "Only http:// dev servers can be previewed";
    return { url: PROXY, target: "http://localhost:5173" };
  });
  removeSink = installErrorSink({
    resolve: (path) => (path === "src/App.tsx" ? path : null),
    report: (found, source) => reported.push([found, source]),
  });
  removeToasts = setToastSink((t) => toasts.push(t));
});
afterEach(() => {
  vi.restoreAllMocks();
  cleanup();
  host.dispose();
  removeSink();
  removeToasts();
});

function props(over: Partial<PreviewViewProps> = {}): PreviewViewProps {
  return {
    root: "/p/shop",
    hidden: false,
    target: null,
    serverRunning: false,
    canSend: false,
    onTarget: vi.fn(),
    onStartServer: vi.fn(),
    onSend: vi.fn(),
    onAddTask: vi.fn(),
    onOpenFile: vi.fn(),
    onOpenProject: vi.fn(),
    ...over,
  };
}

function frame(): HTMLIFrameElement {
  return screen.getByTestId("preview-frame") as HTMLIFrameElement;
}

// A message as the page script in the frame posts it.
function fromFrame(data: Record<string, unknown>, { origin = PROXY, source = frame().contentWindow } = {}) {
  act(() => {
    window.dispatchEvent(new MessageEvent("message", { data: { __quorvallen: 1, ...data }, origin, source }));
  });
}

async function connected(over: Partial<PreviewViewProps> = {}) {
  const p = props({ target: "http://localhost:5173/app", ...over });
  const view = render(<PreviewView {...p} />);
  await flush();
  return { p, view };
}

describe("Preview view, before a preview", () => {
  it("offers the project's start scripts, showing what each runs, and waits after one is pressed", async () => {
    host
      .on("file_read", ({ path }) => {
        if (path === "package.json")
          return { text: JSON.stringify({ scripts: { dev: "vite --port 4000", build: "vite build" } }), unsupported: null };
        throw "No such file";
      });
    const p = props();
    render(<PreviewView {...p} />);
    await flush();
    const button = screen.getByRole("button", { name: /npm run dev/ });
    expect(button.textContent).toContain("vite --port 4000");
    expect(screen.getByText("or connect to one that's already running")).toBeTruthy();
    fireEvent.click(button);
    expect(p.onStartServer).toHaveBeenCalledWith("npm run dev");
    expect(screen.getByTestId("preview-waiting").textContent).toContain("Starting the dev server.");
  });

  it.each([
    ["3000", "http://localhost:3000"],
    [" localhost:5173/app ", "http://localhost:5173/app"],
  ])("connects %j to %s", async (typed, target) => {
    host.on("file_read", () => {
      throw "No such file";
    });
    const p = props();
    render(<PreviewView {...p} />);
    await flush();
    expect(screen.getByText("Connect to a running dev server")).toBeTruthy();
    const connect = screen.getByRole("button", { name: "Connect" }) as HTMLButtonElement;
    expect(connect.disabled).toBe(true);
    fireEvent.change(screen.getByPlaceholderText("localhost:5173"), { target: { value: typed } });
    fireEvent.click(connect);
    expect(p.onTarget).toHaveBeenCalledWith(target);
  });

  it("shows a refused target's message in the banner", async () => {
    render(<PreviewView {...props({ target: "https://localhost:3000" })} />);
    await flush();
    expect(screen.getByTestId("preview-start-error").textContent).toBe("Only http:// dev servers can be previewed");
  });

  it("waits while a dev-server pane runs without a target", async () => {
    render(<PreviewView {...props({ serverRunning: true })} />);
    await flush();
    expect(screen.getByTestId("preview-waiting")).toBeTruthy();
  });
});

describe("Preview view, previewing", () => {
  it("frames the proxy at the target's path, sandboxed away from the window's own page", async () => {
    await connected();
    expect(host.callsOf("preview_start")).toEqual([{ target: "http://localhost:5173/app" }]);
    expect(frame().getAttribute("src")).toBe(`${PROXY}/app`);
    expect(frame().title).toBe("App preview");
    const sandbox = frame().getAttribute("sandbox")!.split(" ");
    expect(sandbox).toContain("allow-scripts");
    expect(sandbox.filter((t) => t.startsWith("allow-top-navigation"))).toEqual([]);
  });

  it("follows the page's own moves in the address without reloading the frame", async () => {
    await connected();
    fromFrame({ type: "location", url: `${PROXY}/app/settings?tab=2#top`, title: "S" });
    expect(screen.getByTestId("preview-place").textContent).toBe("localhost:5173/app/settings?tab=2#top");
    expect(frame().getAttribute("src")).toBe(`${PROXY}/app`);
    fireEvent.click(screen.getByRole("button", { name: "Phone" }));
    expect(frame().style.width).toBe("390px");
    expect(frame().getAttribute("src")).toBe(`${PROXY}/app`);
  });

  it("ignores messages from another origin, another window, or without the marker", async () => {
    await connected();
    const error = { type: "error", kind: "error", message: "boom", stack: "" };
    fromFrame(error, { origin: "http://evil.example" });
    fromFrame(error, { source: window });
    act(() => {
      window.dispatchEvent(new MessageEvent("message", { data: error, origin: PROXY, source: frame().contentWindow }));
    });
    expect(screen.queryByTestId("preview-errors-button")).toBeNull();
    fromFrame(error);
    expect(screen.getByTestId("preview-errors-button").textContent).toBe("1 error");
  });

  it("lists repeated errors once with their count, reports located ones, and reload empties the list", async () => {
    const { p } = await connected({ canSend: true });
    for (let i = 0; i < 5; i++)
      fromFrame({ type: "error", message: "Uncaught TypeError: x", stack: `f@${PROXY}/src/App.tsx?t=9:14:3` });
    fromFrame({ type: "error", message: "lib failed", stack: `g@${PROXY}/node_modules/lib/index.js:1:1` });
    expect(screen.getByTestId("preview-errors-button").textContent).toBe("6 errors");
    expect(reported).toHaveLength(5);
    expect(reported[0]).toEqual([{ path: "src/App.tsx", line: 14, message: "TypeError: x" }, "the preview"]);

    fireEvent.click(screen.getByTestId("preview-errors-button"));
    const panel = screen.getByTestId("preview-errors");
    expect(panel.textContent).toContain("×5");
    fireEvent.click(screen.getByRole("button", { name: "src/App.tsx:14" }));
    expect(p.onOpenFile).toHaveBeenCalledWith("src/App.tsx", 14);
    fireEvent.click(screen.getAllByRole("button", { name: "Fix with agent" })[1]);
    expect(p.onSend).toHaveBeenCalledWith('The running app throws "TypeError: x" at src/App.tsx:14. Find the cause and fix it.');

    // The page script runs in this page: it reloads the page itself.
    fromFrame({ type: "ready", url: `${PROXY}/app`, title: "" });
    const post = vi.spyOn(frame().contentWindow!, "postMessage");
    fireEvent.click(screen.getByRole("button", { name: "Reload" }));
    expect(screen.queryByTestId("preview-errors-button")).toBeNull();
    expect(post).toHaveBeenCalledWith({ __quorvallen: 1, type: "reload" }, "*");
  });

  it("lists the dev server's compile error under the file it names, and on the map", async () => {
    await connected();
    fromFrame({
      type: "error",
      kind: "compile",
      message: "[plugin:vite:oxc] Unexpected token",
      stack: "",
      file: "src/App.tsx",
      line: 7,
    });
    expect(reported).toEqual([[{ path: "src/App.tsx", line: 7, message: "[plugin:vite:oxc] Unexpected token" }, "the preview"]]);
    fireEvent.click(screen.getByTestId("preview-errors-button"));
    expect(screen.getByRole("button", { name: "src/App.tsx:7" })).toBeTruthy();
  });

  it("says when the page has no page script, and reloads the frame itself at the page's place", async () => {
    vi.useFakeTimers();
    try {
      await connected();
      fromFrame({ type: "ready", url: `${PROXY}/app/cart?x=1`, title: "" });
      fireEvent.load(frame());
      // The dev server went away: its fallback page carries no script.
      fireEvent.load(frame());
      act(() => vi.advanceTimersByTime(400));
      expect(screen.queryByTestId("preview-no-script")).toBeNull();
      act(() => vi.advanceTimersByTime(200));
      expect(screen.getByTestId("preview-no-script").textContent).toContain("picking and page errors are off");
      expect((screen.getByTestId("preview-pick") as HTMLButtonElement).disabled).toBe(true);

      const post = vi.spyOn(frame().contentWindow!, "postMessage");
      const src = vi.spyOn(HTMLIFrameElement.prototype, "src", "set");
      fireEvent.click(screen.getByRole("button", { name: "Reload" }));
      expect(post).not.toHaveBeenCalled();
      expect(src).toHaveBeenCalledWith(`${PROXY}/app/cart?x=1`);

      // Back with the app's own page: the script is there again.
      fromFrame({ type: "ready", url: `${PROXY}/app/cart?x=1`, title: "" });
      expect(screen.queryByTestId("preview-no-script")).toBeNull();
      expect((screen.getByTestId("preview-pick") as HTMLButtonElement).disabled).toBe(false);
    } finally {
      vi.useRealTimers();
    }
  });

  it("tells a page without the script after a small page whose script reported only after its load", async () => {
    vi.useFakeTimers();
    try {
      await connected();
      // A small static page: the frame's load comes before the script's
      // report reaches the window (as WebKit delivers a static page).
      fireEvent.load(frame());
      act(() => vi.advanceTimersByTime(100));
      fromFrame({ type: "ready", url: `${PROXY}/index.html`, title: "" });
      act(() => vi.advanceTimersByTime(1000));
      expect(screen.queryByTestId("preview-no-script")).toBeNull();
      // A link to a text file: no script runs there.
      fireEvent.load(frame());
      act(() => vi.advanceTimersByTime(1000));
      expect(screen.getByTestId("preview-no-script")).toBeTruthy();
      // A page of the app after it, its report again after the load.
      fireEvent.load(frame());
      act(() => vi.advanceTimersByTime(100));
      fromFrame({ type: "ready", url: `${PROXY}/index.html`, title: "" });
      act(() => vi.advanceTimersByTime(1000));
      expect(screen.queryByTestId("preview-no-script")).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });

  it("steps back and forward through the window's history, which holds the frame's steps", async () => {
    await connected();
    const back = vi.spyOn(window.history, "back").mockImplementation(() => {});
    const forward = vi.spyOn(window.history, "forward").mockImplementation(() => {});
    fireEvent.click(screen.getByRole("button", { name: "Back" }));
    fireEvent.click(screen.getByRole("button", { name: "Forward" }));
    expect(back).toHaveBeenCalledTimes(1);
    expect(forward).toHaveBeenCalledTimes(1);
  });

  it("ends picking on Escape in the application too", async () => {
    await connected();
    const post = vi.spyOn(frame().contentWindow!, "postMessage");
    const pick = screen.getByTestId("preview-pick");
    fireEvent.click(pick);
    expect(pick.textContent).toBe("Click an element…");
    fireEvent.keyDown(pick, { key: "Escape" });
    expect(pick.textContent).toBe("Pick element");
    expect(post).toHaveBeenLastCalledWith({ __quorvallen: 1, type: "pick", on: false }, "*");
  });

  it("picks an element and hands it to the board; without an agent it cannot be sent", async () => {
    const { p } = await connected();
    const post = vi.spyOn(frame().contentWindow!, "postMessage");
    fireEvent.click(screen.getByTestId("preview-pick"));
    expect(post).toHaveBeenCalledWith({ __quorvallen: 1, type: "pick", on: true }, "*");
    expect(screen.getByTestId("preview-pick").textContent).toBe("Click an element…");
    fromFrame({
      type: "picked",
      selector: "main#app > button.save",
      tag: "button",
      text: "Save",
      html: "<button>",
      component: { framework: "React", name: "SaveBar", file: "/p/shop/src/App.tsx", line: 12 },
      size: "80×32",
      url: `${PROXY}/app`,
    });
    expect(screen.getByTestId("preview-pick").textContent).toBe("Pick element");
    const panel = screen.getByTestId("preview-picked");
    expect(panel.textContent).toContain("SaveBar");
    expect(panel.textContent).toContain("“Save”");
    const request = screen.getByTestId("preview-request");
    expect(document.activeElement).toBe(request);

    const send = screen.getByRole("button", { name: "Send to agent" }) as HTMLButtonElement;
    expect(send.disabled).toBe(true);
    expect(send.title).toBe("Start an agent first");
    fireEvent.change(request, { target: { value: "make it green" } });
    fireEvent.keyDown(request, { key: "Enter", ctrlKey: true });
    expect(p.onSend).not.toHaveBeenCalled();

    fireEvent.click(screen.getByRole("button", { name: "Add to Board" }));
    expect(p.onAddTask).toHaveBeenCalledWith(
      "make it green",
      'In the running app (page /app), the element main#app > button.save with text "Save", rendered by the SaveBar component in /p/shop/src/App.tsx:12: make it green.',
    );
    expect(screen.queryByTestId("preview-picked")).toBeNull();
  });

  it("sends the picked element with Ctrl+Enter when an agent runs, and opens its component's file", async () => {
    const { p } = await connected({ canSend: true });
    fromFrame({
      type: "picked",
      selector: "p",
      tag: "p",
      text: "",
      html: "<p></p>",
      component: { framework: "React", name: "Card", file: "src/App.tsx", line: 3 },
      size: "1×1",
      url: `${PROXY}/`,
    });
    fireEvent.click(screen.getByTitle("Open in the editor"));
    expect(p.onOpenFile).toHaveBeenCalledWith("src/App.tsx", 3);
    fireEvent.keyDown(screen.getByTestId("preview-request"), { key: "Enter", ctrlKey: true });
    expect(p.onSend).toHaveBeenCalledWith(
      "In the running app (page /), the element p, rendered by the Card component in src/App.tsx:3: look at this element.",
    );
    expect(screen.queryByTestId("preview-picked")).toBeNull();
  });

  it("opens the dev server itself in the browser, and says so when that fails", async () => {
    host.on("plugin:opener|open_url", () => {
      throw "no browser";
    });
    await connected();
    fromFrame({ type: "location", url: `${PROXY}/app/x`, title: "" });
    fireEvent.click(screen.getByRole("button", { name: "Open in your browser" }));
    await flush();
    expect(host.callsOf("plugin:opener|open_url")).toEqual([{ url: "http://localhost:5173/app/x" }]);
    expect(toasts.map((t) => [t.text, t.tone])).toEqual([["Couldn't open the browser", "warn"]]);
  });

  it("disconnects by clearing the target, and a new target starts afresh", async () => {
    const { p, view } = await connected();
    fromFrame({ type: "error", message: "boom", stack: "" });
    fireEvent.click(screen.getByRole("button", { name: "Disconnect" }));
    expect(p.onTarget).toHaveBeenCalledWith(null);
    view.rerender(<PreviewView {...p} target={null} />);
    await flush();
    expect(screen.queryByTestId("preview-frame")).toBeNull();
    view.rerender(<PreviewView {...p} target="http://localhost:5173/" />);
    await flush();
    expect(frame().getAttribute("src")).toBe(`${PROXY}/`);
    expect(screen.queryByTestId("preview-errors-button")).toBeNull();
  });
});
