import { useEffect, useState } from "react";
import { setToastSink, TOAST_MS, type Toast } from "./toast";

export function Toaster() {
  const [toasts, setToasts] = useState<Toast[]>([]);
  useEffect(() => {
    const timers = new Set<ReturnType<typeof setTimeout>>();
    const remove = setToastSink((toast) => {
      setToasts((list) => [...list.slice(-2), toast]);
      const timer = setTimeout(() => {
        timers.delete(timer);
        setToasts((list) => list.filter((t) => t.id !== toast.id));
      }, TOAST_MS);
      timers.add(timer);
    });
    return () => {
      remove();
      for (const timer of timers) clearTimeout(timer);
    };
  }, []);
  return (
    <div className="toasts" role="status" aria-live="polite">
      {toasts.map((t) => (
        <div key={t.id} className={`toast toast-${t.tone}`} data-testid="toast">
          <span className="toast-dot" />
          {t.text}
        </div>
      ))}
    </div>
  );
}
