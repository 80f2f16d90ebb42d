// The renderer's script loads the first time a map is drawn, not with the page.
import { lazy, Suspense } from "react";
import type { MapCanvasProps } from "./MapCanvas";

const Canvas = lazy(() => import("./MapCanvas").then((m) => ({ default: m.MapCanvas })));

export function LazyMapCanvas(props: MapCanvasProps) {
  return (
    <Suspense fallback={null}>
      <Canvas {...props} />
    </Suspense>
  );
}
