import { useEffect, useRef, type KeyboardEvent } from "react";
import { leaveQuestion, type Leaving } from "./unsaved";

type Props = {
  names: string[];
  leaving: Leaving;
  onAnswer: (leave: boolean) => void;
};

// Asks before the window closes or another project opens over unsaved edits.
// Cancel has the focus, so a stray Enter keeps the work.
export function LeavePrompt({ names, leaving, onAnswer }: Props) {
  const cancel = useRef<HTMLButtonElement>(null);
  const prompt = useRef<HTMLDivElement>(null);
  useEffect(() => cancel.current?.focus(), []);
  // The question is modal, as the backdrop is to the pointer: Tab and
  // Shift+Tab go round its buttons instead of on to the controls behind it.
  const onKey = (e: KeyboardEvent) => {
    if (e.key === "Escape") onAnswer(false);
    if (e.key !== "Tab") return;
    e.preventDefault();
    const buttons = [...(prompt.current?.querySelectorAll("button") ?? [])];
    const at = buttons.indexOf(document.activeElement as HTMLButtonElement);
    const next = at < 0 ? 0 : (at + (e.shiftKey ? -1 : 1) + buttons.length) % buttons.length;
    buttons[next]?.focus();
  };
  return (
    <div className="leave-backdrop" onKeyDown={onKey}>
      <div ref={prompt} className="leave-prompt" role="alertdialog" aria-modal="true" aria-label="Unsaved changes">
        <span>{leaveQuestion(names, leaving)}</span>
        <span className="spacer" />
        <button ref={cancel} type="button" className="button small" onClick={() => onAnswer(false)}>
          Cancel
        </button>
        <button type="button" className="button small primary" onClick={() => onAnswer(true)}>
          {leaving === "close" ? "Close window" : "Open another"}
        </button>
      </div>
    </div>
  );
}
