import { useEffect, useState, type FormEvent, type KeyboardEvent } from "react";
import { errorSink } from "../../errors/errorSink";
import { BackIcon, ForwardIcon, PickIcon, ReloadIcon } from "../../frame/icons";
import { componentFile, fixPrompt, pickedPrompt, pickedTitle, type PickedElement } from "./agentPrompt";
import { errorTotal, type PageError } from "./pageErrors";
import { PREVIEW_DEVICES, type PreviewSnapshot, type PreviewStore } from "./previewStore";
import { connectAddress } from "./startCommands";
import { usePreview } from "./usePreview";
import "./preview.css";

export type PreviewViewProps = {
  root: string | null;
  hidden: boolean;
  target: string | null;
  serverRunning: boolean;
  canSend: boolean;
  onTarget: (target: string | null) => void;
  onStartServer: (command: string) => void;
  onSend: (text: string) => void;
  onAddTask: (title: string, notes: string) => void;
  onOpenFile: (path: string, line?: number) => void;
  onOpenProject: () => void;
};

// The previewed page runs scripts, forms and its own same-origin requests
// (its dev server's modules and live-reload socket need its real origin), but
// may not navigate the application's page: no top-navigation token.
const FRAME_SANDBOX = "allow-scripts allow-same-origin allow-forms allow-modals allow-popups";

// Whether the keyboard moved the focus into the previewed page, which then
// holds it. While the page inside has the focus the engine matches neither
// :focus nor :focus-visible on the frame, nor :focus-within around it, so the
// window's focus moves are watched instead: the window blurs as the focus
// goes into the frame, right after the Tab that sent it there, and sees a
// focusin as it comes back. A click into the page sends no key here first.
function useFrameFocused(): boolean {
  const [focused, setFocused] = useState(false);
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    let tabAt = -Infinity;
    const onKey = (e: globalThis.KeyboardEvent) => {
      if (e.key === "Tab") tabAt = performance.now();
    };
    const check = () => {
      const active = document.activeElement;
      setFocused(active instanceof HTMLIFrameElement && active.closest(".preview-view") !== null);
    };
    // The frame is the active element only once the blur has passed.
    const afterBlur = () => {
      clearTimeout(timer);
      // Each Tab moves the focus once: a later click into the page is no keyboard move.
      if (performance.now() - tabAt < TAB_TO_BLUR_MS) timer = setTimeout(check);
      tabAt = -Infinity;
    };
    const clear = () => setFocused(false);
    document.addEventListener("keydown", onKey, true);
    window.addEventListener("blur", afterBlur);
    window.addEventListener("focus", clear);
    document.addEventListener("focusin", clear);
    return () => {
      clearTimeout(timer);
      document.removeEventListener("keydown", onKey, true);
      window.removeEventListener("blur", afterBlur);
      window.removeEventListener("focus", clear);
      document.removeEventListener("focusin", clear);
    };
  }, []);
  return focused;
}

// How soon after a Tab the window's blur counts as that Tab's move into the frame.
const TAB_TO_BLUR_MS = 500;

export function PreviewView(props: PreviewViewProps) {
  const [store, state] = usePreview(props.root, props.target, props.hidden);
  const frameFocused = useFrameFocused();

  if (props.root === null) {
    return (
      <div className="preview-view" data-testid="view-preview">
        <div className="start-screen">
          <Heading />
          <p className="lede">Open a project to preview its app here, click anything on the page and hand it to an agent.</p>
          <button type="button" className="button primary" onClick={props.onOpenProject}>
            Open folder
          </button>
        </div>
      </div>
    );
  }
  if (state.preview === null) return <StartScreen {...props} store={store} state={state} />;
  return (
    <div className="preview-view" data-testid="view-preview">
      <Bar {...props} store={store} state={state} />
      {state.scriptMissing && (
        <p className="preview-notice" role="status" data-testid="preview-no-script">
          This page doesn't run the preview's script (the dev server's fallback page, an answer that isn't HTML, or a
          page whose Content-Security-Policy blocks it), so picking and page errors are off here. Reload, Back and
          Forward still work.
        </p>
      )}
      <div className="preview-stage">
        <iframe
          key={state.preview.url}
          ref={(frame) => store.attachFrame(frame)}
          onLoad={() => store.frameLoaded()}
          className={frameFocused ? "preview-frame focused" : "preview-frame"}
          title="App preview"
          src={state.frameSrc ?? undefined}
          sandbox={FRAME_SANDBOX}
          style={{ width: frameWidth(state) }}
          data-testid="preview-frame"
        />
        {state.picked && <PickedPanel {...props} store={store} state={state} picked={state.picked} />}
        {state.errorsOpen && state.errors.length > 0 && <ErrorsPanel {...props} store={store} errors={state.errors} />}
      </div>
    </div>
  );
}

// The frame's width; the stylesheet keeps it within the stage.
function frameWidth(state: PreviewSnapshot): string {
  const width = PREVIEW_DEVICES.find((d) => d.id === state.device)?.width ?? null;
  return width === null ? "100%" : `${width}px`;
}

function Heading() {
  return (
    <h1 className="view-heading">
      See it <em>running.</em>
    </h1>
  );
}

type Parts = PreviewViewProps & { store: PreviewStore; state: PreviewSnapshot };

function StartScreen({ target, serverRunning, onStartServer, onTarget, store, state }: Parts) {
  const [address, setAddress] = useState("");
  const waiting = state.starting || (serverRunning && target === null);
  const commands = state.startCommands.slice(0, 3);

  const submit = (event: FormEvent) => {
    event.preventDefault();
    const next = connectAddress(address);
    if (next !== null) onTarget(next);
  };

  return (
    <div className="preview-view" data-testid="view-preview">
      <div className="start-screen">
        <Heading />
        <p className="lede">
          Your app, live inside Quorvallen. Click any element to tell an agent what to change; errors on the page show up
          on the map.
        </p>
        {state.startError !== null && (
          <div className="preview-banner" role="alert" data-testid="preview-start-error">
            {state.startError}
          </div>
        )}
        {waiting ? (
          <p className="preview-waiting" data-testid="preview-waiting">
            <span className="preview-pulse" aria-hidden="true" />
            Starting the dev server. The preview opens as soon as it prints its address.
          </p>
        ) : (
          <>
            {commands.length > 0 && (
              <div className="preview-commands">
                {commands.map((c, i) => (
                  <button
                    key={c.script}
                    type="button"
                    className={i === 0 ? "button primary preview-command" : "button preview-command"}
                    title={`Runs: ${c.runs}`}
                    onClick={() => {
                      store.markStarting();
                      onStartServer(c.command);
                    }}
                  >
                    <span aria-hidden="true">▶</span>
                    <span className="mono">{c.command}</span>
                    <span className="preview-runs mono">{c.runs}</span>
                  </button>
                ))}
              </div>
            )}
            <form className="preview-connect" onSubmit={submit}>
              <label htmlFor="preview-address" className="preview-connect-label">
                {commands.length > 0 ? "or connect to one that's already running" : "Connect to a running dev server"}
              </label>
              <div className="preview-connect-row">
                <input
                  id="preview-address"
                  className="preview-address-field mono"
                  placeholder="localhost:5173"
                  value={address}
                  spellCheck={false}
                  onChange={(e) => setAddress(e.target.value)}
                />
                <button type="submit" className="button" disabled={address.trim() === ""}>
                  Connect
                </button>
              </div>
            </form>
          </>
        )}
      </div>
    </div>
  );
}

function Bar({ onTarget, store, state }: Parts) {
  const preview = state.preview!;
  const total = errorTotal(state.errors);
  const place = `${preview.target}${state.path}`;
  return (
    <div className="preview-bar">
      <button type="button" className="icon-button" aria-label="Back" title="Back" onClick={store.back}>
        <BackIcon size={16} />
      </button>
      <button type="button" className="icon-button" aria-label="Forward" title="Forward" onClick={store.forward}>
        <ForwardIcon size={16} />
      </button>
      <button type="button" className="icon-button" aria-label="Reload" title="Reload" onClick={store.reload}>
        <ReloadIcon size={16} />
      </button>
      <div className="preview-place mono ellipsis" title={place} data-testid="preview-place">
        {place.replace(/^http:\/\//, "")}
      </div>
      <div className="segmented" role="group" aria-label="Screen size">
        {PREVIEW_DEVICES.map((d) => (
          <button
            key={d.id}
            type="button"
            className={state.device === d.id ? "on" : undefined}
            aria-pressed={state.device === d.id}
            onClick={() => store.setDevice(d.id)}
          >
            {d.label}
          </button>
        ))}
      </div>
      <button
        type="button"
        className={state.picking ? "button small primary" : "button small"}
        title={
          state.scriptMissing
            ? "This page doesn't run the preview's script"
            : "Click any element on the page, then say what should change"
        }
        aria-pressed={state.picking}
        disabled={state.scriptMissing}
        onClick={store.togglePicking}
        data-testid="preview-pick"
      >
        <PickIcon size={14} />
        {state.picking ? "Click an element…" : "Pick element"}
      </button>
      {total > 0 && (
        <button
          type="button"
          className="button small preview-errors-button"
          aria-expanded={state.errorsOpen}
          onClick={store.toggleErrors}
          data-testid="preview-errors-button"
        >
          <span className="preview-red-dot" aria-hidden="true" />
          {total} {total === 1 ? "error" : "errors"}
        </button>
      )}
      <button type="button" className="button small quiet" onClick={store.openInBrowser}>
        Open in your browser
      </button>
      <button type="button" className="button small quiet" onClick={() => onTarget(null)}>
        Disconnect
      </button>
    </div>
  );
}

function PickedPanel({ hidden, canSend, onSend, onAddTask, onOpenFile, store, state, picked }: Parts & { picked: PickedElement }) {
  const resolve = errorSink.resolve;
  const file = componentFile(picked, resolve);
  const hint = picked.component;
  const send = () => {
    if (!canSend) return;
    onSend(pickedPrompt(picked, state.request, state.errors, resolve));
    store.dismissPicked();
  };
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === "Enter" && event.ctrlKey) {
      event.preventDefault();
      send();
    }
  };
  return (
    <section className="preview-picked" aria-label="Picked element" data-testid="preview-picked">
      <header className="preview-picked-head">
        <div className="preview-picked-name">{hint ? hint.name : `<${picked.tag}>`}</div>
        <button type="button" className="icon-button" aria-label="Dismiss" title="Dismiss" onClick={store.dismissPicked}>
          ×
        </button>
      </header>
      {file !== null ? (
        <button
          type="button"
          className="preview-link mono"
          title="Open in the editor"
          onClick={() => onOpenFile(file, hint?.line)}
        >
          {hint?.line != null ? `${file}:${hint.line}` : file}
        </button>
      ) : (
        <div className="preview-selector mono ellipsis" title={picked.selector}>
          {picked.selector}
        </div>
      )}
      {picked.text && <div className="preview-picked-text">“{picked.text}”</div>}
      <textarea
        className="preview-request"
        rows={3}
        autoFocus={!hidden}
        placeholder="What should change?"
        value={state.request}
        onChange={(e) => store.setRequest(e.target.value)}
        onKeyDown={onKeyDown}
        data-testid="preview-request"
      />
      <div className="preview-picked-actions">
        <button
          type="button"
          className="button small"
          onClick={() => {
            onAddTask(pickedTitle(picked, state.request), pickedPrompt(picked, state.request, state.errors, resolve));
            store.dismissPicked();
          }}
        >
          Add to Board
        </button>
        <button
          type="button"
          className="button small primary"
          disabled={!canSend}
          title={canSend ? "Types it into your agent's terminal (Ctrl+Enter)" : "Start an agent first"}
          onClick={send}
        >
          Send to agent
        </button>
      </div>
    </section>
  );
}

function ErrorsPanel({ canSend, onSend, onOpenFile, store, errors }: PreviewViewProps & { store: PreviewStore; errors: PageError[] }) {
  return (
    <section className="preview-errors" aria-label="Page errors" data-testid="preview-errors">
      <header className="preview-errors-head">
        <span className="preview-errors-title">PAGE ERRORS</span>
        <span className="spacer" />
        <button type="button" className="button small quiet" onClick={store.clearErrors}>
          Clear
        </button>
        <button type="button" className="button small quiet" onClick={store.hideErrors}>
          Hide
        </button>
      </header>
      <ul className="preview-errors-list">
        {errors.map((e) => (
          <li key={`${e.file ?? ""}\n${e.message}`} className="preview-error">
            <span className="preview-red-dot" aria-hidden="true" />
            <span className="preview-error-message mono">{e.message}</span>
            {e.count > 1 && <span className="preview-error-count">×{e.count}</span>}
            {e.file !== null && (
              <button type="button" className="preview-link mono" onClick={() => onOpenFile(e.file!, e.line ?? undefined)}>
                {e.file}:{e.line}
              </button>
            )}
            {canSend && (
              <button type="button" className="button small" onClick={() => onSend(fixPrompt(e))}>
                Fix with agent
              </button>
            )}
          </li>
        ))}
      </ul>
    </section>
  );
}
