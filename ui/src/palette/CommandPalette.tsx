import { useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent, type MouseEvent } from "react";
import { SearchIcon } from "../frame/icons";
import { cutAtStart } from "../lib/format";
import { filterCommands, type CommandEntry } from "./match";

type Props = { open: boolean; commands: readonly CommandEntry[]; onClose: () => void };

export function CommandPalette({ open, commands, onClose }: Props) {
  if (!open) return null;
  return <Palette commands={commands} onClose={onClose} />;
}

function Palette({ commands, onClose }: Omit<Props, "open">) {
  const [query, setQuery] = useState("");
  const [active, setActive] = useState(0);
  const input = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const shown = useMemo(() => filterCommands(commands, query), [commands, query]);

  // Focus moves into the input on opening and back where it was on closing.
  useLayoutEffect(() => {
    const previous = document.activeElement as HTMLElement | null;
    input.current?.focus();
    return () => previous?.focus?.();
  }, []);

  useEffect(() => {
    list.current?.querySelector(`[data-index="${active}"]`)?.scrollIntoView?.({ block: "nearest" });
  }, [active]);

  const run = (entry: CommandEntry | undefined) => {
    if (!entry) return;
    onClose();
    entry.run();
  };

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === "ArrowDown") setActive((i) => Math.min(i + 1, Math.max(shown.length - 1, 0)));
    else if (e.key === "ArrowUp") setActive((i) => Math.max(i - 1, 0));
    else if (e.key === "Enter") run(shown[active]);
    else if (e.key === "Escape") onClose();
    else return;
    e.preventDefault();
  };

  // The palette is modal: Tab keeps the focus in its input, and a press on
  // the panel leaves it there.
  const keepFocus = (e: KeyboardEvent) => {
    if (e.key !== "Tab") return;
    e.preventDefault();
    input.current?.focus();
  };
  const onPanelMouseDown = (e: MouseEvent) => {
    e.stopPropagation();
    if (e.target !== input.current) e.preventDefault();
  };

  const activeEntry = shown[active];
  return (
    <div className="palette-backdrop" onMouseDown={onClose}>
      <div
        className="palette"
        role="dialog"
        aria-modal="true"
        aria-label="Command palette"
        onKeyDown={keepFocus}
        onMouseDown={onPanelMouseDown}
      >
        <div className="palette-input">
          <SearchIcon size={15} />
          <input
            ref={input}
            data-testid="palette-input"
            placeholder="Run a command, start an agent, or jump to a file"
            aria-label="Search commands"
            spellCheck={false}
            aria-activedescendant={activeEntry ? `cmd-${activeEntry.id}` : undefined}
            aria-controls="palette-list"
            value={query}
            onChange={(e) => {
              setQuery(e.target.value);
              setActive(0);
            }}
            onKeyDown={onKeyDown}
          />
          <kbd>Esc</kbd>
        </div>
        <div className="palette-list" role="listbox" id="palette-list" ref={list}>
          {shown.length === 0 && <div className="palette-empty">No matches for “{query}”</div>}
          {shown.map((entry, i) => {
            const heading = query === "" && (i === 0 || shown[i - 1].group !== entry.group);
            return (
              <div key={entry.id} role="presentation">
                {heading && <div className="palette-group">{entry.group}</div>}
                <div
                  id={`cmd-${entry.id}`}
                  role="option"
                  aria-selected={i === active}
                  data-index={i}
                  className={`palette-item${i === active ? " active" : ""}`}
                  onMouseMove={() => i !== active && setActive(i)}
                  onClick={() => run(entry)}
                >
                  <span className="palette-icon">{entry.icon}</span>
                  <span className="palette-label">{entry.label}</span>
                  {entry.hint && (
                    <span className={`palette-hint mono${entry.hint.includes("/") ? " rtl" : ""}`}>
                      {entry.hint.includes("/") ? cutAtStart(entry.hint) : entry.hint}
                    </span>
                  )}
                </div>
              </div>
            );
          })}
        </div>
        <div className="palette-foot">
          <kbd>↑</kbd>
          <kbd>↓</kbd> move <kbd>↵</kbd> run
        </div>
      </div>
    </div>
  );
}
