// Page-wide toasts: any view calls showToast; the one mounted Toaster shows them.
export type ToastTone = "info" | "success" | "warn";
export type Toast = { id: number; text: string; tone: ToastTone };

let nextId = 1;
let sink: ((toast: Toast) => void) | null = null;

export function showToast(text: string, tone: ToastTone = "info"): void {
  if (!sink) return;
  sink({ id: nextId++, text, tone });
}

/** Installs the toast host; returns the call that removes it. */
export function setToastSink(next: (toast: Toast) => void): () => void {
  sink = next;
  return () => {
    if (sink === next) sink = null;
  };
}

export const TOAST_MS = 2600;
