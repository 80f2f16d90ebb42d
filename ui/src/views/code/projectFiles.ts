// The open project's file list as `file_list` answers it, shared by the Code
// view's tree and the command palette: asked for when the project changes and
// again whenever one of them is shown, since agents add and remove files.
import { useEffect, useMemo, useSyncExternalStore } from "react";
import { fileList } from "../../host/commands";

export const FILE_LIMIT = 20000;

export type ProjectFilesSnapshot = { root: string | null; files: readonly string[] };

const NONE: readonly string[] = [];

function sameList(a: readonly string[], b: readonly string[]): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

export class ProjectFiles {
  private state: ProjectFilesSnapshot = { root: null, files: NONE };
  private listeners = new Set<() => void>();
  private asked = 0;

  constructor(private list: (root: string, limit: number) => Promise<string[]> = fileList) {}

  subscribe = (fn: () => void): (() => void) => {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  };

  getSnapshot = (): ProjectFilesSnapshot => this.state;

  private set(next: ProjectFilesSnapshot): void {
    this.state = next;
    for (const fn of this.listeners) fn();
  }

  /** Follows the open project: a new one starts empty and is listed at once. */
  configure(root: string | null): void {
    if (root === this.state.root) return;
    this.set({ root, files: NONE });
    this.refresh();
  }

  /**
   * Lists the project again. The latest answer wins; one equal to the list
   * held keeps its identity, so what is built from it is not built again. A
   * failure shows no files.
   */
  refresh = (): void => {
    const root = this.state.root;
    if (root === null) return;
    const asked = ++this.asked;
    const take = (files: readonly string[]) => {
      if (asked !== this.asked || root !== this.state.root) return;
      if (!sameList(files, this.state.files)) this.set({ root, files });
    };
    this.list(root, FILE_LIMIT).then(take, () => take(NONE));
  };
}

/** The project's files for `root`, and the way to list them again. */
export function useProjectFiles(root: string | null): { files: readonly string[]; refresh: () => void } {
  const store = useMemo(() => new ProjectFiles(), []);
  useEffect(() => store.configure(root), [store, root]);
  const snap = useSyncExternalStore(store.subscribe, store.getSnapshot);
  const files = snap.root === root ? snap.files : NONE;
  return useMemo(() => ({ files, refresh: store.refresh }), [files, store]);
}
