// The runtime errors that terminal panes and the preview tied to project
// files: the newest 50, one per file and line, cleared with the project.
import type { RuntimeProblem } from "../errors/errorSink";

export const RUNTIME_KEEP = 50;

export class RuntimeErrors {
  private list: RuntimeProblem[] = [];
  private listeners = new Set<() => void>();

  subscribe = (fn: () => void) => {
    this.listeners.add(fn);
    return () => {
      this.listeners.delete(fn);
    };
  };
  /** Newest first. */
  getSnapshot = () => this.list;

  /** Records the problem; answers whether none was recorded at its file and line. */
  add = (problem: RuntimeProblem): boolean => {
    const others = this.list.filter((p) => p.file !== problem.file || p.line !== problem.line);
    const fresh = others.length === this.list.length;
    this.set([problem, ...others].slice(0, RUNTIME_KEEP));
    return fresh;
  };

  /** Drops the errors of these files, which have changed since. */
  removeFiles = (files: readonly string[]): void => {
    const gone = new Set(files);
    const kept = this.list.filter((p) => !gone.has(p.file));
    if (kept.length !== this.list.length) this.set(kept);
  };

  clear = (): void => {
    if (this.list.length > 0) this.set([]);
  };

  private set(list: RuntimeProblem[]) {
    this.list = list;
    for (const fn of this.listeners) fn();
  }
}
