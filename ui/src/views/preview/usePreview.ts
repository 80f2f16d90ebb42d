// The Preview view's one store, fed with the project root and the target the
// frame holds, and with the window messages the framed page posts.
import { useEffect, useMemo, useSyncExternalStore } from "react";
import { errorSink } from "../../errors/errorSink";
import { showToast } from "../../frame/toast";
import { fileRead, previewStart, type FileReadResult } from "../../host/commands";
import { openUrl } from "../../host/plugins";
import { PreviewStore, type PreviewSnapshot } from "./previewStore";

export function usePreview(root: string | null, target: string | null, hidden: boolean): [PreviewStore, PreviewSnapshot] {
  const store = useMemo(
    () =>
      new PreviewStore({
        previewStart,
        readFile: (r, path) => fileRead<FileReadResult>(r, path),
        openUrl,
        toast: showToast,
        sink: errorSink,
        now: Date.now,
        history: window.history,
      }),
    [],
  );
  useEffect(() => store.setRoot(root), [store, root]);
  useEffect(() => store.setTarget(target), [store, target]);
  useEffect(() => {
    const onMessage = (event: MessageEvent) => store.receive(event.data, event.origin, event.source);
    window.addEventListener("message", onMessage);
    return () => window.removeEventListener("message", onMessage);
  }, [store]);
  const snapshot = useSyncExternalStore(store.subscribe, store.getSnapshot);
  // Escape in the application (the Pick button has the focus, say) ends
  // picking as Escape in the page does.
  const picking = snapshot.picking && !hidden;
  useEffect(() => {
    if (!picking) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") store.cancelPicking();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [store, picking]);
  return [store, snapshot];
}
