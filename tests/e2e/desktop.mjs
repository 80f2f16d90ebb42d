// A second display that composites, as common desktops do: its own Xvfb
// with a compositing window manager (xfwm4, which also honours the frame
// extents GTK draws its shadow into) and a WebKitWebDriver of its own.
import { execFileSync, spawn } from "node:child_process";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function until(check, what, timeout = 20000) {
  const end = Date.now() + timeout;
  for (;;) {
    try {
      if (await check()) return;
    } catch {
      // Not up yet.
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

const FREE_PORT =
  'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])';

// Who owns the compositing-manager selection of screen 0 (0 for nobody).
const CM_OWNER = `
import ctypes
x = ctypes.cdll.LoadLibrary("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XGetSelectionOwner.restype = ctypes.c_ulong
x.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
d = x.XOpenDisplay(None)
print(x.XGetSelectionOwner(d, x.XInternAtom(d, b"_NET_WM_CM_S0", 0)))
`;

// The ARGB pixels of a window at the given points, read from its own
// contents (what the compositor blends over the desktop).
const PIXELS = `
import ctypes, sys
x = ctypes.cdll.LoadLibrary("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XGetImage.restype = ctypes.c_void_p
x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                        ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
x.XGetPixel.restype = ctypes.c_ulong
x.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
d = x.XOpenDisplay(None)
win = int(sys.argv[1])
points = list(map(int, sys.argv[2:]))
for i in range(0, len(points), 2):
    image = x.XGetImage(d, win, points[i], points[i + 1], 1, 1, 0xFFFFFFFF, 2)
    print(x.XGetPixel(image, 0, 0))
`;

// What a window manager sends when the user closes a window (Alt+F4, its
// close button): a WM_DELETE_WINDOW message to the window.
const DELETE_WINDOW = `
import ctypes, sys
x = ctypes.cdll.LoadLibrary("libX11.so.6")
class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]
class Event(ctypes.Union):
    _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]
x.XOpenDisplay.restype = ctypes.c_void_p
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
# Without its type the display's address would go as a C int, cut to 32 bits.
x.XFlush.argtypes = [ctypes.c_void_p]
d = x.XOpenDisplay(None)
e = Event()
e.xclient.type = 33
e.xclient.window = int(sys.argv[1])
e.xclient.message_type = x.XInternAtom(d, b"WM_PROTOCOLS", 0)
e.xclient.format = 32
e.xclient.data[0] = x.XInternAtom(d, b"WM_DELETE_WINDOW", 0)
x.XSendEvent(d, e.xclient.window, 0, 0, ctypes.byref(e))
x.XFlush(d)
`;

const appWindow = () =>
  execFileSync("xdotool", ["search", "--onlyvisible", "--name", "^Quorvallen$"], { encoding: "utf8" }).trim().split("\n")[0];

/** Closes the application's window as a window manager does, on this display. */
export function closeLikeWindowManager() {
  execFileSync("python3", ["-c", DELETE_WINDOW, appWindow()]);
}

/** Clicks the middle of the page's element `selector` with the X server's pointer. */
export async function clickOnScreen(session, selector) {
  const [x, y] = await session.execute(
    "const r = document.querySelector(arguments[0]).getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]",
    [selector],
  );
  execFileSync("xdotool", ["mousemove", "--window", appWindow(), String(Math.round(x)), String(Math.round(y)), "click", "1"]);
}

export class CompositingDesktop {
  static async start() {
    const desk = new CompositingDesktop();
    try {
      await desk.#start();
    } catch (e) {
      desk.stop();
      throw e;
    }
    return desk;
  }

  #children = [];

  // Each child leads a process group of its own, so that stop() also ends
  // what it started (the session bus, its accessibility bus launcher).
  #spawn(cmd, args, stdio = "ignore") {
    const child = spawn(cmd, args, { env: this.env, stdio, detached: true });
    this.#children.push(child);
    return child;
  }

  async #start() {
    this.env = { ...process.env };
    // Xvfb picks a free display and reports it, so parallel runs never race;
    // it never resets when its last client leaves (see run.sh).
    const xvfb = this.#spawn(
      "Xvfb",
      ["-displayfd", "3", "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset"],
      ["ignore", "ignore", "ignore", "pipe"],
    );
    let reported = "";
    xvfb.stdio[3].on("data", (d) => (reported += d));
    await until(() => /\d+\n/.test(reported), "the X server");
    const n = parseInt(reported, 10);
    this.display = `:${n}`;
    this.env = { ...process.env, DISPLAY: this.display };
    this.#spawn("dbus-run-session", ["--", "xfwm4", "--compositor=on"]);
    await until(
      () => this.run("xprop", "-root", "_NET_SUPPORTED").includes("_GTK_FRAME_EXTENTS"),
      "the window manager",
    );
    await until(() => this.run("python3", "-c", CM_OWNER) !== "0", "the compositor");
    const port = this.run("python3", "-c", FREE_PORT);
    this.#spawn("WebKitWebDriver", [`--port=${port}`]);
    this.driver = `http://127.0.0.1:${port}`;
    await until(async () => (await fetch(`${this.driver}/status`)).ok, "the driver");
  }

  run(cmd, ...args) {
    return execFileSync(cmd, args, { env: this.env, encoding: "utf8" }).trim();
  }

  pixels(win, points) {
    return this.run("python3", "-c", PIXELS, String(win), ...points.flat().map(String))
      .split("\n")
      .map(Number);
  }

  // A press at `from`, moved by `by` in steps a window manager follows.
  drag(from, by) {
    const steps = [];
    for (let i = 1; i <= 4; i++)
      steps.push("mousemove", String(Math.round(from[0] + (by[0] * i) / 4)), String(Math.round(from[1] + (by[1] * i) / 4)), "sleep", "0.15");
    this.run("xdotool", "mousemove", String(from[0]), String(from[1]), "sleep", "0.2", "mousedown", "1", "sleep", "0.2", ...steps, "mouseup", "1");
  }

  stop() {
    for (const child of this.#children.reverse()) {
      try {
        process.kill(-child.pid, "SIGTERM");
      } catch {
        // Already gone.
      }
    }
  }
}
