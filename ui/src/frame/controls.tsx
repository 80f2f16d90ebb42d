import { useEffect, useState, type ReactNode } from "react";

// Small controls shared by the frame's screens.

export function Switch({ label, on, onChange }: { label: string; on: boolean; onChange: (on: boolean) => void }) {
  return (
    <button type="button" role="switch" aria-checked={on} aria-label={label} className={`switch${on ? " on" : ""}`} onClick={() => onChange(!on)}>
      <span className="knob" />
    </button>
  );
}

const CONFIRM_MS = 3000;

/**
 * A destructive button that takes two clicks: the first arms it (its label
 * becomes the question), the second within 3 s runs the action. Its clicks
 * never reach the row under it.
 */
export function ConfirmButton(props: {
  label: ReactNode;
  question: string;
  onConfirm: () => void;
  disabled?: boolean;
  className?: string;
  armedClassName: string;
  title?: string;
  ariaLabel?: string;
}) {
  const [armed, setArmed] = useState(false);
  useEffect(() => {
    if (!armed) return;
    const t = setTimeout(() => setArmed(false), CONFIRM_MS);
    return () => clearTimeout(t);
  }, [armed]);
  return (
    <button
      type="button"
      className={armed ? props.armedClassName : (props.className ?? "button small quiet")}
      disabled={props.disabled}
      title={props.title}
      aria-label={armed ? props.question : props.ariaLabel}
      onClick={(e) => {
        e.stopPropagation();
        if (armed) {
          setArmed(false);
          props.onConfirm();
        } else setArmed(true);
      }}
    >
      {armed ? props.question : props.label}
    </button>
  );
}
