// The Preview view's one store, fed with the project root and the target the
// frame holds, and with the window messages the framed page posts.
import { useEffect, useMemo, useSyncExternalStore } from "react";
import { errorSink } from "../../errors/errorSink";
import { showToast } from "../../frame/toast";
import { fileRead, previewStart, type FileReadResult } from "../../host/commands";
import { openUrl } from "../../host/plugins";
import { PreviewStore, type PreviewSnapshot } from "./previewStore";

export function usePreview(root: string | null, target: string | null): [PreviewStore, PreviewSnapshot] {
  const store = useMemo(
    () =>
      new PreviewStore({
        previewStart,
        readFile: (r, path) => fileRead<FileReadResult>(r, path),
        openUrl,
        toast: showToast,
        sink: errorSink,
        now: Date.now,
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
  return [store, useSyncExternalStore(store.subscribe, store.getSnapshot)];
}
