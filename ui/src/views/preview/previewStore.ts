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
};

export type PreviewDeps = {
  previewStart: (target: string) => Promise<PreviewStarted>;
  readFile: (root: string, path: string) => Promise<FileReadResult>;
  openUrl: (url: string) => Promise<unknown>;
  toast: (text: string, tone: "warn") => void;
  sink: ErrorSink;
  now: () => number;
};

/** Messages to the page script carry this marker, as its own messages do. */
type FrameCommand = { type: "pick"; on: boolean } | { type: "reload" } | { type: "back" } | { type: "forward" };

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
  private frame: Window | null = null;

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
    this.update({ preview: null, frameSrc: null, errors: [], picked: null, picking: false, startError: null });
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

  /** The framed page's window, or null once the frame is gone. */
  attachFrame(frame: Window | null): void {
    this.frame = frame;
  }

  /** A window message: acted on only when the current frame sent it from the proxy's origin. */
  receive(data: unknown, origin: string, source: unknown): void {
    const preview = this.state.preview;
    if (preview === null || this.frame === null || source !== this.frame) return;
    if (origin !== originOf(preview.url)) return;
    if (!data || typeof data !== "object") return;
    const message = data as Record<string, unknown>;
    if (!message.__quorvallen) return;
    switch (message.type) {
      case "ready":
      case "location": {
        const path = placeOf(message.url);
        const patch: Partial<PreviewSnapshot> = message.type === "ready" ? { picking: false } : {};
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
        this.pageError(text(message.message), text(message.stack));
        break;
    }
  }

  private pageError(raw: string, stack: string): void {
    const { resolve, report } = this.deps.sink;
    const where = locateError(stack, raw, resolve);
    const message = errorMessage(raw);
    this.update({ errors: addPageError(this.state.errors, message, where, this.deps.now()) });
    if (where) report({ path: where.file, line: where.line, message }, PREVIEW_SOURCE);
  }

  private send(command: FrameCommand): void {
    this.frame?.postMessage({ __quorvallen: 1, ...command }, "*");
  }

  togglePicking = (): void => {
    const on = !this.state.picking;
    this.update(on ? { picking: true, picked: null } : { picking: false });
    this.send({ type: "pick", on });
  };

  reload = (): void => {
    this.update({ errors: [] });
    this.send({ type: "reload" });
  };

  back = (): void => this.send({ type: "back" });
  forward = (): void => this.send({ type: "forward" });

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
