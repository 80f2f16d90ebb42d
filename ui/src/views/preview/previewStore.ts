// The Preview view's state: the project's start commands, the running
// preview of the dev server the frame asks for, and what the page script in
// the framed page reports (where it is, what it throws, what the user
// picked). The view reads it through `usePreview`; the store talks to the
// core, the frame and the error sink through the deps handed to it.
import type { FileReadResult, PreviewStarted } from "../../host/commands";
import { errorText } from "../../lib/format";
import type { ErrorSink } from "../../errors/errorSink";
import type { ComponentHint, PickedElement } from "./agentPrompt";
import { addPageError, errorMessage, locateError, type PageError } from "./pageErrors";
import { findStartCommands, type StartCommand } from "./startCommands";

export type DeviceId = "full" | "tablet" | "phone";

/** The screen sizes of the bar's choice, in the order shown; null width is the whole stage. */
export const PREVIEW_DEVICES: readonly { id: DeviceId; label: string; width: number | null }[] = [
  { id: "full", label: "Desktop", width: null },
  { id: "tablet", label: "Tablet", width: 820 },
  { id: "phone", label: "Phone", width: 390 },
];

export type PreviewSnapshot = {
  /** The answer of `preview_start`: the proxy's address and the dev server behind it. */
  preview: PreviewStarted | null;
  /** The framed page's path, query and fragment, as last reported. */
  path: string;
  /** Where the frame was pointed when this preview began; later moves are the page's own. */
  frameSrc: string | null;
  device: DeviceId;
  picking: boolean;
  picked: PickedElement | null;
  request: string;
  /** Newest first. */
  errors: PageError[];
  errorsOpen: boolean;
  startCommands: StartCommand[];
  starting: boolean;
  startError: string | null;
  /** The framed page loaded without the page script (the dev server's
   * fallback page, an answer that is no HTML page, or a page whose policy
   * blocks the script): picking and error reports cannot work there. */
  scriptMissing: boolean;
};

export type PreviewDeps = {
  previewStart: (target: string) => Promise<PreviewStarted>;
  readFile: (root: string, path: string) => Promise<FileReadResult>;
  openUrl: (url: string) => Promise<unknown>;
  toast: (text: string, tone: "warn") => void;
  sink: ErrorSink;
  now: () => number;
  /** The application window's history, which holds the frame's steps too. */
  history: Pick<History, "back" | "forward">;
};

/** How long after the frame's load a late "ready" still counts. */
export const READY_GRACE_MS = 500;

/** Messages to the page script carry this marker, as its own messages do. */
type FrameCommand = { type: "pick"; on: boolean } | { type: "reload" };

export const PREVIEW_SOURCE = "the preview";

const INITIAL: PreviewSnapshot = {
  preview: null,
  path: "/",
  frameSrc: null,
  device: "full",
  picking: false,
  picked: null,
  request: "",
  errors: [],
  errorsOpen: false,
  startCommands: [],
  starting: false,
  startError: null,
  scriptMissing: false,
};

function originOf(url: string): string | null {
  try {
    return new URL(url).origin;
  } catch {
    return null;
  }
}

/** Path, query and fragment of an address; null when it cannot be read. */
function placeOf(url: unknown): string | null {
  try {
    const u = new URL(String(url));
    return `${u.pathname}${u.search}${u.hash}`;
  } catch {
    return null;
  }
}

function text(value: unknown): string {
  return typeof value === "string" ? value : value == null ? "" : String(value);
}

function readComponent(value: unknown): ComponentHint | null {
  if (!value || typeof value !== "object") return null;
  const c = value as Record<string, unknown>;
  if (typeof c.name !== "string") return null;
  const hint: ComponentHint = { framework: text(c.framework), name: c.name };
  if (typeof c.file === "string" && c.file !== "") hint.file = c.file;
  if (typeof c.line === "number" && Number.isFinite(c.line)) hint.line = c.line;
  return hint;
}

// The framed page may send anything under the marker; only text fields are kept.
function readPicked(data: Record<string, unknown>): PickedElement {
  return {
    selector: text(data.selector),
    tag: text(data.tag),
    text: text(data.text),
    html: text(data.html),
    component: readComponent(data.component),
    size: text(data.size),
    url: text(data.url),
  };
}

export class PreviewStore {
  private state: PreviewSnapshot = INITIAL;
  private listeners = new Set<() => void>();
  // undefined until the view first hands them over, so the first call always acts.
  private root: string | null | undefined = undefined;
  private target: string | null | undefined = undefined;
  private frame: HTMLIFrameElement | null = null;
  // "ready" messages so far, and how many there were at the frame's last load.
  private readyCount = 0;
  private readyAtLoad = 0;
  private graceTimer: ReturnType<typeof setTimeout> | undefined = undefined;
  // The page that loaded last may still report: its "ready" belongs to it,
  // not to the next page (a small static page's report comes after its load).
  private awaitingLateReady = false;

  constructor(private deps: PreviewDeps) {}

  subscribe = (fn: () => void): (() => void) => {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  };

  getSnapshot = (): PreviewSnapshot => this.state;

  private update(patch: Partial<PreviewSnapshot>): void {
    this.state = { ...this.state, ...patch };
    for (const fn of this.listeners) fn();
  }

  /** Reads the start commands of a new project root. */
  setRoot(root: string | null): void {
    if (root === this.root) return;
    this.root = root;
    this.update({ startCommands: [] });
    if (root === null) return;
    void findStartCommands(root, this.deps.readFile).then((startCommands) => {
      if (this.root === root) this.update({ startCommands });
    });
  }

  /** Starts the preview of a new target, or shows the start screen without one. */
  setTarget(target: string | null): void {
    if (target === this.target) return;
    this.target = target;
    clearTimeout(this.graceTimer);
    this.update({
      preview: null,
      frameSrc: null,
      errors: [],
      picked: null,
      picking: false,
      startError: null,
      scriptMissing: false,
    });
    if (target === null) return;
    this.update({ starting: false });
    this.deps.previewStart(target).then(
      (preview) => {
        if (this.target !== target) return;
        let path = "/";
        try {
          path = new URL(target).pathname || "/";
        } catch {
          // An address the core took but the page cannot read keeps "/".
        }
        this.update({ preview, path, frameSrc: `${preview.url}${path}` });
      },
      (error) => {
        if (this.target === target) this.update({ startError: errorText(error) });
      },
    );
  }

  /** The frame element. React hands it over again (after a null) whenever
   * the view renders; only a new element is a new frame. */
  attachFrame = (frame: HTMLIFrameElement | null): void => {
    if (frame === null || frame === this.frame) return;
    this.frame = frame;
    this.readyCount = 0;
    this.readyAtLoad = 0;
    this.awaitingLateReady = false;
    clearTimeout(this.graceTimer);
  };

  /** The frame finished loading a page: did its page script start? It
   * usually reports before the load ends; a report a moment late still
   * counts, for this page only. */
  frameLoaded = (): void => {
    const fresh = this.readyCount > this.readyAtLoad;
    this.readyAtLoad = this.readyCount;
    clearTimeout(this.graceTimer);
    this.awaitingLateReady = !fresh;
    if (fresh) return;
    this.graceTimer = setTimeout(() => {
      this.awaitingLateReady = false;
      this.update({ scriptMissing: true, picking: false });
    }, READY_GRACE_MS);
  };

  /** Whether the page in the frame runs the page script. */
  private scriptRuns(): boolean {
    return this.readyCount > 0 && !this.state.scriptMissing;
  }

  /** A window message: acted on only when the current frame sent it from the proxy's origin. */
  receive(data: unknown, origin: string, source: unknown): void {
    const preview = this.state.preview;
    if (preview === null || this.frame === null || source !== this.frame.contentWindow) return;
    if (origin !== originOf(preview.url)) return;
    if (!data || typeof data !== "object") return;
    const message = data as Record<string, unknown>;
    if (!message.__quorvallen) return;
    switch (message.type) {
      case "ready":
      case "location": {
        const path = placeOf(message.url);
        const patch: Partial<PreviewSnapshot> = {};
        if (message.type === "ready") {
          this.readyCount++;
          if (this.awaitingLateReady) {
            this.awaitingLateReady = false;
            clearTimeout(this.graceTimer);
            this.readyAtLoad = this.readyCount;
          }
          patch.picking = false;
          patch.scriptMissing = false;
        }
        if (path !== null) patch.path = path;
        this.update(patch);
        break;
      }
      case "picked":
        this.update({ picking: false, picked: readPicked(message), request: "" });
        break;
      case "pick-cancelled":
        this.update({ picking: false });
        break;
      case "error":
        this.pageError(message);
        break;
    }
  }

  private pageError(data: Record<string, unknown>): void {
    const raw = text(data.message);
    const { resolve, report } = this.deps.sink;
    // A compile error names its file itself; a thrown one has it in its stack.
    const { file, line } = data;
    const named = typeof file === "string" && typeof line === "number" ? resolve(file) : null;
    const where = named !== null ? { file: named, line: line as number } : locateError(text(data.stack), raw, resolve);
    const message = errorMessage(raw);
    this.update({ errors: addPageError(this.state.errors, message, where, this.deps.now()) });
    if (where) report({ path: where.file, line: where.line, message }, PREVIEW_SOURCE);
  }

  private send(command: FrameCommand): void {
    this.frame?.contentWindow?.postMessage({ __quorvallen: 1, ...command }, "*");
  }

  togglePicking = (): void => {
    const on = !this.state.picking;
    this.update(on ? { picking: true, picked: null } : { picking: false });
    this.send({ type: "pick", on });
  };

  /** Escape pressed in the application while picking. */
  cancelPicking = (): void => {
    if (!this.state.picking) return;
    this.update({ picking: false });
    this.send({ type: "pick", on: false });
  };

  /** Reloads the framed page at its current place: through the page script
   * when it runs, else by loading the frame afresh (after the dev server
   * came back, say). */
  reload = (): void => {
    const preview = this.state.preview;
    this.update({ errors: [] });
    if (this.scriptRuns()) this.send({ type: "reload" });
    else if (preview !== null && this.frame !== null) this.frame.src = `${preview.url}${this.state.path}`;
  };

  // The frame's steps are in the application window's own session history,
  // so Back and Forward work whether or not the page runs the script.
  back = (): void => this.deps.history.back();
  forward = (): void => this.deps.history.forward();

  setDevice = (device: DeviceId): void => this.update({ device });
  setRequest = (request: string): void => this.update({ request });
  dismissPicked = (): void => this.update({ picked: null });
  toggleErrors = (): void => this.update({ errorsOpen: !this.state.errorsOpen });
  hideErrors = (): void => this.update({ errorsOpen: false });
  clearErrors = (): void => this.update({ errors: [] });
  /** A start button was pressed: wait for the dev server to print its address. */
  markStarting = (): void => this.update({ starting: true });

  /** The dev server itself at the framed page's place, in the user's browser. */
  openInBrowser = (): void => {
    const preview = this.state.preview;
    if (preview === null) return;
    this.deps.openUrl(`${preview.target}${this.state.path}`).catch(() => this.deps.toast("Couldn't open the browser", "warn"));
  };
}
