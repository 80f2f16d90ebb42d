// One terminal pane: the xterm.js terminal bound to a core session by
// PaneSession, its head with the status pill and buttons, and Restart.
import "@xterm/xterm/css/xterm.css";
import "./pane.css";
import { FitAddon } from "@xterm/addon-fit";
import { WebLinksAddon } from "@xterm/addon-web-links";
import { Terminal } from "@xterm/xterm";
import { useEffect, useLayoutEffect, useRef, useState, type CSSProperties } from "react";
import { errorSink } from "../../errors/errorSink";
import { BranchIcon, CloseGlyph, MaximizeGlyph } from "../../frame/icons";
import { ptyAck, ptyKill, ptyResize, ptySpawn, ptyWrite } from "../../host/commands";
import { openUrl, readClipboard, writeClipboard } from "../../host/plugins";
import { pastedText } from "../../lib/agentText";
import { devServerSink } from "./devServer";
import { paneKeyAction } from "./paneKeys";
import { paceDrawing, type DrawPace } from "./drawPace";
import { keepEmptyLineMaps } from "./lineMaps";
import { BlinkTimeout, countWideCharacters, lineHeightFor, statusPill, terminalOptions, themeOptions } from "./paneLook";
import { PaneSession, type PaneDeps, type PaneOutcome, type PaneTerminal } from "./paneSession";
import type { PaneSpec, PaneStatus } from "./paneSpecs";
import { pageTyping } from "./typingPriority";
import { screenOf } from "./waiting";

export type TerminalPaneProps = {
  spec: PaneSpec;
  /** The pane's own folder or the view's default; null starts in the core's default folder. */
  folder: string | null;
  /** Of the current device tier. */
  renderer: string;
  scrollback: number;
  /** Of the user's settings. */
  fontSize: number;
  darkTerminals: boolean;
  focused: boolean;
  maximized: boolean;
  onFocus: () => void;
  onClose: () => void;
  onToggleMaximize: () => void;
  onStatus: (status: PaneStatus) => void;
};

const ignore = () => {};

const hostDeps: PaneDeps = {
  spawn: (o) => ptySpawn(o),
  write: ptyWrite,
  ack: ptyAck,
  resize: ptyResize,
  kill: ptyKill,
  now: () => performance.now(),
  requestFrame: (callback) => requestAnimationFrame(callback),
  cancelFrame: (handle) => cancelAnimationFrame(handle),
  errors: errorSink,
  devServerFound: (address) => devServerSink.found(address),
  typing: pageTyping,
};

function copySelection(term: Terminal): void {
  const text = term.getSelection();
  if (text) writeClipboard(text).catch(ignore);
  term.clearSelection();
}

function pasteClipboard(term: Terminal): void {
  readClipboard().then((text) => {
    if (text) term.paste(pastedText(text));
  }, ignore);
}

export function TerminalPane(props: TerminalPaneProps) {
  const { spec, folder, focused, maximized } = props;
  const hostRef = useRef<HTMLDivElement>(null);
  const termRef = useRef<Terminal | null>(null);
  const fitRef = useRef<() => boolean>(() => false);
  const paceRef = useRef<DrawPace | null>(null);
  const latest = useRef(props);
  useLayoutEffect(() => {
    latest.current = props;
  });
  const [restarts, setRestarts] = useState(0);
  const [status, setStatus] = useState<PaneStatus>("starting");
  const [outcome, setOutcome] = useState<PaneOutcome>({ exitCode: null, startError: null });

  // A new terminal and session at mount and at every restart.
  useEffect(() => {
    const host = hostRef.current;
    if (!host) return;
    const p = latest.current;
    setOutcome({ exitCode: null, startError: null });
    const term = new Terminal(
      terminalOptions({ dark: p.darkTerminals, fontSize: p.fontSize, scrollback: p.scrollback, renderer: p.renderer }),
    );
    keepEmptyLineMaps(term);
    countWideCharacters(term);
    const fit = new FitAddon();
    term.loadAddon(fit);
    term.loadAddon(new WebLinksAddon((_event, uri) => void openUrl(uri).catch(ignore)));
    // A hyperlink a program printed opens as a printed address does: the
    // terminal's own handler asks through a dialog the window never shows,
    // so a click did nothing. Only web addresses leave the terminal.
    term.options.linkHandler = {
      activate: (_event, uri) => {
        if (/^https?:\/\//i.test(uri)) void openUrl(uri).catch(ignore);
      },
    };
    term.open(host);
    const fitNow = (): boolean => {
      if (!host.isConnected || host.clientWidth === 0) return false;
      try {
        fit.fit();
      } catch {
        // A terminal that cannot measure yet keeps its size.
      }
      return true;
    };
    fitNow();

    const terminal: PaneTerminal = {
      get cols() {
        return term.cols;
      },
      get rows() {
        return term.rows;
      },
      write: (bytes, processed) => term.write(bytes, processed),
      paste: (text) => term.paste(text),
      focus: () => term.focus(),
      fit: fitNow,
      screen: screenOf(term),
    };

    term.attachCustomKeyEventHandler((event) => {
      if (event.type !== "keydown") return true;
      switch (paneKeyAction(event, term.hasSelection())) {
        case "app":
          return false;
        case "copy":
          event.preventDefault();
          copySelection(term);
          return false;
        case "paste":
          event.preventDefault();
          pasteClipboard(term);
          return false;
        default:
          return true;
      }
    });
    const onContextMenu = (event: MouseEvent) => {
      event.preventDefault();
      if (term.hasSelection()) copySelection(term);
      else pasteClipboard(term);
    };
    host.addEventListener("contextmenu", onContextMenu);
    // The browser's own paste (Shift+Insert, the edit menu of an input
    // method) reaches the terminal unfiltered otherwise: a clipboard holding
    // the end-of-paste marker would run the lines after it on their own.
    const onPaste = (event: ClipboardEvent) => {
      event.preventDefault();
      event.stopPropagation();
      const text = event.clipboardData?.getData("text/plain");
      if (text) term.paste(pastedText(text));
    };
    host.addEventListener("paste", onPaste, true);
    const onTextareaFocus = () => latest.current.onFocus();
    term.textarea?.addEventListener("focus", onTextareaFocus);

    const session = new PaneSession({
      spec: p.spec,
      folder: p.folder,
      terminal,
      deps: hostDeps,
      onStatus: (next) => {
        setStatus(next);
        latest.current.onStatus(next);
      },
      onOutcome: setOutcome,
    });
    // A pane the user is not in draws a flood about ten times a second, and
    // not while another pane is typed in.
    const pace = paceDrawing(
      term,
      () => !latest.current.focused && session.flooding(),
      {
        now: () => performance.now(),
        setTimer: (callback, ms) => setTimeout(callback, ms),
        clearTimer: (handle) => clearTimeout(handle),
      },
      () => session.heldUntil(),
    );
    paceRef.current = pace;
    const blink = new BlinkTimeout((on) => (term.options.cursorBlink = on));
    const input = term.onData((text) => {
      blink.wake();
      session.input(text);
    });
    const output = term.onWriteParsed(blink.wake);
    session.start();
    const observer = new ResizeObserver(() => session.containerResized());
    observer.observe(host);
    termRef.current = term;
    fitRef.current = fitNow;

    return () => {
      session.dispose();
      pace?.dispose();
      paceRef.current = null;
      observer.disconnect();
      input.dispose();
      output.dispose();
      blink.dispose();
      host.removeEventListener("contextmenu", onContextMenu);
      host.removeEventListener("paste", onPaste, true);
      term.textarea?.removeEventListener("focus", onTextareaFocus);
      termRef.current = null;
      fitRef.current = () => false;
      term.dispose();
    };
  }, [restarts]);

  // The WebGL renderer, loaded on demand where the tier asks for it.
  useEffect(() => {
    const term = termRef.current;
    if (term && term.options.lineHeight !== lineHeightFor(props.renderer)) {
      term.options.lineHeight = lineHeightFor(props.renderer);
      fitRef.current();
    }
    if (props.renderer !== "webgl" || !term) return;
    let cancelled = false;
    let addon: { dispose(): void } | null = null;
    const drop = () => {
      try {
        addon?.dispose();
      } catch {
        // Already gone with its terminal.
      }
      addon = null;
    };
    import("@xterm/addon-webgl").then(({ WebglAddon }) => {
      if (cancelled || termRef.current !== term) return;
      try {
        const webgl = new WebglAddon();
        addon = webgl;
        webgl.onContextLoss(drop);
        term.loadAddon(webgl);
      } catch {
        // The default renderer stays.
        drop();
      }
    }, ignore);
    return () => {
      cancelled = true;
      drop();
    };
  }, [props.renderer, restarts]);

  useEffect(() => {
    if (termRef.current) termRef.current.options.scrollback = props.scrollback;
  }, [props.scrollback]);
  useEffect(() => {
    if (termRef.current) Object.assign(termRef.current.options, themeOptions(props.darkTerminals));
  }, [props.darkTerminals]);
  useEffect(() => {
    const term = termRef.current;
    if (!term) return;
    term.options.fontSize = props.fontSize;
    fitRef.current();
  }, [props.fontSize]);
  useEffect(() => {
    if (!focused) return;
    // What waits to be drawn is shown at once.
    paceRef.current?.flush();
    termRef.current?.focus();
  }, [focused, restarts]);

  const pill = statusPill(status, outcome.exitCode);
  const classes = ["pane", focused ? "focused" : "", status === "waiting" ? "waiting" : ""].filter(Boolean);

  return (
    <div className={classes.join(" ")} onMouseDown={props.onFocus} data-pane={spec.key}>
      <div className="pane-head" onDoubleClick={props.onToggleMaximize}>
        <span className="pane-mono" style={{ background: spec.tone.bg, color: spec.tone.fg }}>
          {spec.monogram}
        </span>
        <span className="pane-title" title={folder ?? undefined}>
          {spec.title}
        </span>
        {spec.worktree && (
          <span className="pane-branch" title={`Own branch quorv/${spec.worktree}, in ${folder ?? ""}`}>
            <BranchIcon size={11} />
            {spec.worktree}
          </span>
        )}
        <span className="pane-spacer" />
        <span className={`pane-pill ${pill.tone}`}>
          <span className="dot" />
          {pill.text}
        </span>
        {status === "exited" && (
          <button type="button" className="pane-restart" title="Restart" onClick={() => setRestarts((n) => n + 1)}>
            Restart
          </button>
        )}
        <button
          type="button"
          className="pane-button"
          aria-label={maximized ? "Restore layout" : "Maximize pane"}
          title={maximized ? "Restore (Ctrl+Shift+Enter)" : "Maximize (Ctrl+Shift+Enter)"}
          onClick={props.onToggleMaximize}
        >
          <MaximizeGlyph />
        </button>
        <button
          type="button"
          className="pane-button"
          aria-label={`Close ${spec.title}`}
          title="Close (Ctrl+Shift+W)"
          onClick={props.onClose}
        >
          <CloseGlyph />
        </button>
      </div>
      <div
        className="pane-body"
        style={{ "--pane-fg": themeOptions(props.darkTerminals).theme?.foreground } as CSSProperties}
      >
        {/* The Terminals view's main area, when shown, is the focused pane's terminal. */}
        <div className="pane-term" ref={hostRef} data-view-focus={focused ? "" : undefined} />
        {outcome.startError !== null && (
          <div className="pane-error">
            <strong>Could not start {spec.title}</strong>
            <pre>{outcome.startError}</pre>
          </div>
        )}
      </div>
    </div>
  );
}
