import { useCallback, useEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from "react";
import "./terminals.css";
import { agentTones, toneFor, type AgentLike } from "./paneSpecs";
import { countTooltip, menuPlacement, moreAgentsLabel, type Placement } from "./pickerLogic";

export type AgentPickerProps = {
  agents: AgentLike[];
  shell: string;
  label?: string;
  primary?: boolean;
  dashed?: boolean;
  capacity: number;
  canIsolate: boolean;
  ownBranch: boolean;
  onPickAgent: (agent: AgentLike, count: number) => void;
  onPickShell: () => void;
  onInstall: (agent: AgentLike) => void;
  onOpen?: () => void;
  onOwnBranchChange: (on: boolean) => void;
};

const COUNTS = [1, 2, 3, 4];

/** The menu's entries a key can reach, in order. */
const menuItems = (menu: HTMLElement | null): HTMLElement[] =>
  menu ? Array.from(menu.querySelectorAll<HTMLElement>('button:not([disabled]), [tabindex="0"]')) : [];

/** The drop-down through which agents, shells and installs are started. */
export function AgentPicker(p: AgentPickerProps) {
  const [open, setOpen] = useState(false);
  const [more, setMore] = useState(false);
  const [place, setPlace] = useState<Placement>({ upwards: false, maxHeight: 480 });
  const root = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);

  const measure = useCallback(() => {
    const r = button.current?.getBoundingClientRect();
    if (r) setPlace(menuPlacement(r.top, r.bottom, window.innerHeight));
  }, []);

  useEffect(() => {
    if (!open) return;
    measure();
    const onDown = (e: MouseEvent) => {
      if (root.current && !root.current.contains(e.target as Node)) setOpen(false);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      setOpen(false);
      if (root.current?.contains(document.activeElement)) button.current?.focus();
    };
    window.addEventListener("mousedown", onDown);
    window.addEventListener("keydown", onKey);
    window.addEventListener("resize", measure);
    return () => {
      window.removeEventListener("mousedown", onDown);
      window.removeEventListener("keydown", onKey);
      window.removeEventListener("resize", measure);
    };
  }, [open, measure]);

  // The menu takes the keyboard when it opens, on its first entry.
  useEffect(() => {
    if (open) menuItems(menu.current)[0]?.focus();
  }, [open]);

  const toggle = () => {
    if (!open) p.onOpen?.();
    setOpen(!open);
  };
  const onButtonKey = (e: ReactKeyboardEvent) => {
    if (e.key !== "ArrowDown" || open) return;
    e.preventDefault();
    toggle();
  };
  // Up and Down go round the entries (the count buttons and the switch
  // included), Home and End to the first and last.
  const onMenuKey = (e: ReactKeyboardEvent) => {
    const items = menuItems(menu.current);
    if (items.length === 0) return;
    const at = items.indexOf(document.activeElement as HTMLElement);
    const next =
      e.key === "ArrowDown" ? (at + 1) % items.length
      : e.key === "ArrowUp" ? (at <= 0 ? items.length : at) - 1
      : e.key === "Home" ? 0
      : e.key === "End" ? items.length - 1
      : null;
    if (next === null) return;
    e.preventDefault();
    items[next].focus();
  };
  const installed = p.agents.filter((a) => a.installed);
  const missing = p.agents.filter((a) => !a.installed);
  const full = p.capacity <= 0;
  const pick = (fn: () => void) => () => {
    fn();
    setOpen(false);
  };
  const flipBranch = () => p.onOwnBranchChange(!p.ownBranch);

  return (
    <div
      className={`agent-picker${p.primary ? " primary" : ""}`}
      ref={root}
      // Tab out of the menu closes it, as a click outside does: an open menu
      // would cover what the keyboard moved on to. Focus that goes nowhere (a
      // picked entry leaving, the window losing the focus) leaves it to them.
      onBlur={(e) => {
        const to = e.relatedTarget as Node | null;
        if (open && to !== null && !root.current?.contains(to)) setOpen(false);
      }}
    >
      <button
        ref={button}
        type="button"
        className={p.primary ? "button primary" : p.dashed ? "button dashed" : "button"}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={toggle}
        onKeyDown={onButtonKey}
        data-testid="agent-picker"
      >
        {p.label ?? "New terminal"}
      </button>
      {open && (
        <div
          ref={menu}
          role="menu"
          onKeyDown={onMenuKey}
          className={`picker-menu${place.upwards ? " upwards" : ""}`}
          style={{ maxHeight: place.maxHeight }}
        >
          <div className="picker-label">AGENTS</div>
          {installed.length === 0 && <div className="picker-empty">No agent CLIs installed yet</div>}
          {p.canIsolate && installed.length > 0 && (
            <div
              role="menuitemcheckbox"
              aria-checked={p.ownBranch}
              tabIndex={0}
              className="picker-switch"
              onClick={flipBranch}
              onKeyDown={(e) => {
                if (e.key === " " || e.key === "Enter") {
                  e.preventDefault();
                  flipBranch();
                }
              }}
            >
              <span className={`switch${p.ownBranch ? " on" : ""}`} aria-hidden>
                <span className="knob" />
              </span>
              <span>
                Own branch
                <small>{p.ownBranch ? "Each agent gets its own worktree" : "Agents edit the project folder"}</small>
              </span>
            </div>
          )}
          {installed.map((a) => (
            <div className="picker-row" key={a.id}>
              <button
                type="button"
                role="menuitem"
                className="picker-item"
                disabled={full}
                title={`Start ${a.name} (${a.command})`}
                onClick={pick(() => p.onPickAgent(a, 1))}
                data-testid={`pick-${a.id}`}
              >
                <span className="monogram small" style={{ background: toneFor(a.id).bg, color: toneFor(a.id).fg }}>
                  {a.monogram}
                </span>
                {a.name}
              </button>
              <span className="picker-counts" role="group" aria-label={`How many ${a.name} agents`}>
                {COUNTS.map((n) => (
                  <button
                    type="button"
                    key={n}
                    disabled={full || n > p.capacity}
                    title={countTooltip(a.name, n, p.capacity, p.ownBranch)}
                    onClick={pick(() => p.onPickAgent(a, n))}
                  >
                    ×{n}
                  </button>
                ))}
              </span>
            </div>
          ))}
          <div className="picker-label">SHELL</div>
          <button
            type="button"
            role="menuitem"
            className="picker-item"
            disabled={full}
            onClick={pick(p.onPickShell)}
            data-testid="pick-shell"
          >
            <span className="monogram small" style={{ background: agentTones.shell.bg, color: agentTones.shell.fg }}>
              &gt;_
            </span>
            Terminal <code className="hint">{p.shell}</code>
          </button>
          {missing.length > 0 && (
            <>
              <button type="button" className="picker-more" aria-expanded={more} onClick={() => setMore(!more)}>
                {moreAgentsLabel(more, missing.length)} <span className={`chevron${more ? " up" : ""}`}>⌄</span>
              </button>
              {more &&
                missing.map((a) => (
                  <div className="picker-row muted" key={a.id}>
                    <span>{a.name}</span>
                    {a.install ? (
                      <button type="button" title={a.install} onClick={pick(() => p.onInstall(a))}>
                        Install
                      </button>
                    ) : (
                      <span className="hint">manual</span>
                    )}
                  </div>
                ))}
            </>
          )}
        </div>
      )}
    </div>
  );
}
