// While the camera moves (a zoom, a glide to a node, a drag), the picture
// already drawn is moved and scaled on screen instead of being drawn again for
// every frame: with software GL a full drawing of a large map takes longer
// than a frame. The map is drawn anew once the camera rests, and at least
// every STALE_MS during a long move so that what came into view fills in.
import type Sigma from "sigma";
import type { CameraState } from "sigma/types";

type Point = { x: number; y: number };

/** A CSS matrix(a, b, c, d, e, f): x' = a x + c y + e, y' = b x + d y + f. */
export type Affine = [number, number, number, number, number, number];

/** The affine map that agrees with `map` on the W × H viewport (exact when `map` is affine). */
export function affineOf(map: (p: Point) => Point, width: number, height: number): Affine {
  const o = map({ x: 0, y: 0 });
  const right = map({ x: width, y: 0 });
  const down = map({ x: 0, y: height });
  return [(right.x - o.x) / width, (right.y - o.y) / width, (down.x - o.x) / height, (down.y - o.y) / height, o.x, o.y];
}

/**
 * The options of a camera move that takes `ms`. The renderer's camera steps a
 * move by the time gone over its duration, which for a move of no duration is
 * 0 / 0 on its first step: the camera's place becomes NaN there, and a second
 * move started before the next frame (a refit, then the glide to the selected
 * file) starts from it and keeps the zoom NaN, so nothing is drawn again.
 * A constant easing takes such a move straight to its end.
 */
export function glide(ms: number): { duration: number; easing?: (t: number) => number } {
  return ms > 0 ? { duration: ms } : { duration: 0, easing: () => 1 };
}

export const STALE_MS = 300;
/** How long after the last move the camera counts as resting, when nothing else says so. */
export const SETTLE_MS = 120;

export type Motion = {
  /** Whether the camera is still being moved (animated, dragged or wheeled). */
  moving: () => boolean;
  /** Draws the map fully for the current camera. */
  draw: () => void;
  /** Shows the drawn picture moved to the current camera; false when it cannot. */
  shift: () => boolean;
  now: () => number;
  frame: (run: () => void) => () => void;
  later: (run: () => void, ms: number) => () => void;
};

/**
 * Decides, once a frame after the camera changed, between drawing the map and
 * moving the picture on screen. `drawn` is called after every full drawing.
 */
export function cameraScheduler(m: Motion): { changed: () => void; drawn: () => void; stop: () => void } {
  // Since when the picture on screen is out of date: the last drawing, or the
  // start of the move when the camera was resting at that drawing.
  let since: number | null = null;
  let cancelFrame: (() => void) | null = null;
  let cancelSettle: (() => void) | null = null;
  const decide = () => {
    cancelFrame = null;
    since ??= m.now();
    if (m.moving() && m.now() - since < STALE_MS && m.shift()) {
      cancelSettle?.();
      cancelSettle = m.later(settle, SETTLE_MS);
      return;
    }
    m.draw();
  };
  // A drag that stops without a last move leaves no camera change behind: look again.
  const settle = () => {
    cancelSettle = null;
    if (m.moving()) cancelSettle = m.later(settle, SETTLE_MS);
    else changed();
  };
  const changed = () => {
    if (cancelFrame === null) cancelFrame = m.frame(decide);
  };
  return {
    changed,
    drawn: () => {
      since = null;
      cancelSettle?.();
      cancelSettle = null;
    },
    stop: () => {
      cancelFrame?.();
      cancelSettle?.();
    },
  };
}

/**
 * Puts the renderer's camera under the scheduler: its own redraw on every
 * camera change is taken off and the scheduler's put in its place.
 */
// eslint-disable-next-line @typescript-eslint/no-explicit-any
export function drawOnlyAtRest(renderer: Sigma<any, any>): () => void {
  const camera = renderer.getCamera();
  const captor = renderer.getMouseCaptor();
  const touch = renderer.getTouchCaptor();
  const own = camera.listeners("updated");
  for (const listener of own) camera.removeListener("updated", listener);
  let shown: CameraState | null = null;
  // One canvas holding a copy of all layers is moved instead of the layers
  // themselves: compositing one moved layer costs a fraction of compositing seven.
  const snapshot = document.createElement("canvas");
  snapshot.className = "sigma-snapshot";
  Object.assign(snapshot.style, { position: "absolute", inset: "0", display: "none", transformOrigin: "0 0", pointerEvents: "none" });
  let shifted = false;
  const layers = () => {
    const mouse = renderer.getCanvases().mouse;
    return [...renderer.getContainer().children].filter((e): e is HTMLCanvasElement => e instanceof HTMLCanvasElement && e !== mouse && e !== snapshot);
  };
  const copyLayers = (): boolean => {
    const stack = layers();
    if (stack.length === 0) return false;
    snapshot.width = stack[0].width;
    snapshot.height = stack[0].height;
    snapshot.style.width = stack[0].style.width;
    snapshot.style.height = stack[0].style.height;
    const ctx = snapshot.getContext("2d");
    if (!ctx) return false;
    for (const canvas of stack) ctx.drawImage(canvas, 0, 0, snapshot.width, snapshot.height);
    renderer.getContainer().insertBefore(snapshot, renderer.getCanvases().mouse ?? null);
    for (const canvas of stack) canvas.style.visibility = "hidden";
    snapshot.style.display = "";
    return true;
  };
  const scheduler = cameraScheduler({
    moving: () => camera.isAnimated() || captor.isMoving || captor.draggedEvents > 0 || captor.currentWheelDirection !== 0 || touch.isMoving,
    // The renderer's own listeners draw it in the next frame.
    draw: () => {
      for (const listener of own) listener(camera.getState());
    },
    shift: () => {
      const from = shown;
      if (from === null) return false;
      const to = camera.getState();
      const { width, height } = renderer.getDimensions();
      if (width === 0 || height === 0) return false;
      const [a, b, c, d, e, f] = affineOf(
        (p) => renderer.framedGraphToViewport(renderer.viewportToFramedGraph(p, { cameraState: from }), { cameraState: to }),
        width,
        height,
      );
      if (!shifted && !copyLayers()) return false;
      shifted = true;
      snapshot.style.transform = `matrix(${a},${b},${c},${d},${e},${f})`;
      return true;
    },
    now: () => performance.now(),
    frame: (run) => {
      const id = requestAnimationFrame(run);
      return () => cancelAnimationFrame(id);
    },
    later: (run, ms) => {
      const id = setTimeout(run, ms);
      return () => clearTimeout(id);
    },
  });
  const afterRender = () => {
    shown = camera.getState();
    if (shifted) {
      snapshot.style.display = "none";
      for (const canvas of layers()) canvas.style.visibility = "";
    }
    shifted = false;
    scheduler.drawn();
  };
  camera.on("updated", scheduler.changed);
  renderer.on("afterRender", afterRender);
  return () => {
    scheduler.stop();
    camera.removeListener("updated", scheduler.changed);
    renderer.removeListener("afterRender", afterRender);
    for (const listener of own) camera.on("updated", listener);
    snapshot.remove();
  };
}
