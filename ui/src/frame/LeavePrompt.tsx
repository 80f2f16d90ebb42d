import { useEffect, useRef } from "react";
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
  useEffect(() => cancel.current?.focus(), []);
  return (
    <div className="leave-backdrop" onKeyDown={(e) => e.key === "Escape" && onAnswer(false)}>
      <div className="leave-prompt" role="alertdialog" aria-modal="true" aria-label="Unsaved changes">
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
