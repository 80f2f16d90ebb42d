// The page's project map: map_open for the open project with the tier's file
// limit, followed live through its channel, and map_close when the project or
// the limit changes or the page lets go. One store for the frame, the error
// resolver and the map views.
import type { ProjectMap } from "../host/commands";

export type ProjectMapState = { graph: ProjectMap | null; loading: boolean; error: string | null };

export type ProjectMapDeps = {
  mapOpen: (root: string, maxFiles: number, onUpdate: (map: ProjectMap) => void) => Promise<ProjectMap>;
  mapClose: () => Promise<unknown>;
};

const NO_MAP: ProjectMapState = { graph: null, loading: false, error: null };
const ignore = () => {};

export class ProjectMapStore {
  private state: ProjectMapState = NO_MAP;
  private listeners = new Set<() => void>();
  private open: { root: string | null; maxFiles: number } | null = null;
  // Answers and updates of an earlier open are ignored.
  private generation = 0;

  constructor(private deps: ProjectMapDeps) {}

  subscribe = (fn: () => void) => {
    this.listeners.add(fn);
    return () => {
      this.listeners.delete(fn);
    };
  };
  getSnapshot = () => this.state;

  private set(next: ProjectMapState) {
    this.state = next;
    for (const fn of this.listeners) fn();
  }

  /** Follows the map of `root` (none without a root) with at most `maxFiles` files. */
  configure(root: string | null, maxFiles: number): void {
    if (this.open && this.open.root === root && this.open.maxFiles === maxFiles) return;
    const sameRoot = this.open?.root === root;
    this.stop();
    this.open = { root, maxFiles };
    if (root === null) {
      this.set(NO_MAP);
      return;
    }
    const generation = this.generation;
    const current = (map: ProjectMap) => {
      if (generation === this.generation) this.set({ graph: map, loading: false, error: null });
    };
    // A new limit keeps showing the project's map until the new one arrives.
    this.set({ graph: sameRoot ? this.state.graph : null, loading: true, error: null });
    this.deps.mapOpen(root, maxFiles, current).then(current, (error: unknown) => {
      if (generation === this.generation) this.set({ ...this.state, loading: false, error: String(error) });
    });
  }

  /** Stops following: the open map is closed in the core. */
  stop(): void {
    this.generation++;
    if (this.open?.root) this.deps.mapClose().catch(ignore);
    this.open = null;
  }
}
