// The Code view's open files: tabs with their own editor state, opening at a
// line, saving with conflict detection, silent reloads of unedited tabs, the
// conflict choices, closing, and the tabs remembered per project. The editor
// itself stays behind `EditorPort`, so this logic runs without a browser.
import type { FileReadResult, FileWriteResult } from "../../host/commands";
import { fileName, foldersOf } from "./fileTree";
import { errorText } from "../../lib/format";

/** A file's text as the editor takes it: "\n" breaks, and their own endings when mixed. */
export type FileText = { text: string; lineEnds: string | null };

export type EditorPort<S, D> = {
  /** A new editor state for the text, with the path's language and a fresh history. */
  create: (file: FileText, path: string) => Promise<S>;
  /** The state's document, kept as the saved one. */
  doc: (state: S) => D;
  /** Whether the state holds that document's text; cheap enough for every key. */
  same: (state: S, doc: D) => boolean;
  /** What a save writes: the text with the file's line ends, and the flag for the core. */
  output: (state: S, crlf: boolean) => { text: string; crlf: boolean };
  /** Replaces the whole document in one change that undo can take back. */
  replace: (state: S, file: FileText, shown: boolean) => S;
};

export type CodeDeps<S, D> = {
  read: (root: string, path: string) => Promise<FileReadResult>;
  write: (root: string, path: string, text: string, crlf: boolean, expected: number, force: boolean) => Promise<FileWriteResult>;
  warn: (text: string) => void;
  storage: { get: (key: string) => string | null; set: (key: string, value: string) => void };
  editor: EditorPort<S, D>;
};

/** The status line's word for a file's line ends. */
export type Eol = "LF" | "CRLF" | "CR" | "Mixed";

export function eolOf(read: Pick<FileReadResult, "crlf" | "lineEnds">): Eol {
  const ends = read.lineEnds ?? "";
  if (ends === "") return read.crlf ? "CRLF" : "LF";
  return /^r+$/.test(ends) ? "CR" : "Mixed";
}

const fileText = (read: FileReadResult): FileText => ({ text: read.text, lineEnds: read.lineEnds ?? null });

export type Tab<S, D = unknown> = {
  path: string;
  /** None while the file is declined. */
  state: S | null;
  /** The document as last read or saved; none while the file is declined. */
  saved: D | null;
  mtime: number;
  crlf: boolean;
  eol: Eol;
  unsupported: string | null;
  dirty: boolean;
  conflict: boolean;
  /** The file was deleted on disk while open: its text is nowhere else, so the tab counts as unsaved. */
  gone: boolean;
};

export type Reveal = { path: string; line: number | null; n: number };

export type CodeSnapshot<S, D = unknown> = {
  root: string | null;
  tabs: Tab<S, D>[];
  active: string | null;
  expanded: ReadonlySet<string>;
  /** The place the editor is asked to show; `n` grows with every request. */
  reveal: Reveal | null;
};

export const tabsKey = (root: string) => `quorvallen.tabs.${root}`;

export class CodeTabs<S, D> {
  private state: CodeSnapshot<S, D> = { root: null, tabs: [], active: null, expanded: new Set(), reveal: null };
  private listeners = new Set<() => void>();
  private restoredFor: string | null = null;
  private reveals = 0;
  // Opens and reads of an earlier project are dropped when they answer.
  private generation = 0;
  // The save under way for each path, which the next one waits for.
  private saving = new Map<string, Promise<void>>();

  constructor(private deps: CodeDeps<S, D>) {}

  subscribe = (fn: () => void): (() => void) => {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  };

  getSnapshot = (): CodeSnapshot<S, D> => this.state;

  private set(patch: Partial<CodeSnapshot<S, D>>): void {
    const before = this.state;
    this.state = { ...this.state, ...patch };
    if (
      this.state.root !== null &&
      this.restoredFor === this.state.root &&
      (before.active !== this.state.active || before.tabs.map((t) => t.path).join("\n") !== this.state.tabs.map((t) => t.path).join("\n"))
    ) {
      this.deps.storage.set(
        tabsKey(this.state.root),
        JSON.stringify({ tabs: this.state.tabs.map((t) => t.path), active: this.state.active }),
      );
    }
    for (const fn of this.listeners) fn();
  }

  private tab(path: string): Tab<S, D> | undefined {
    return this.state.tabs.find((t) => t.path === path);
  }

  private patchTab(path: string, patch: Partial<Tab<S, D>>): void {
    this.set({ tabs: this.state.tabs.map((t) => (t.path === path ? { ...t, ...patch } : t)) });
  }

  activeTab(): Tab<S, D> | null {
    return this.state.active === null ? null : (this.tab(this.state.active) ?? null);
  }

  /** A new project: every tab closes without asking and the folders fold. */
  setRoot(root: string | null): void {
    if (root === this.state.root) return;
    this.generation++;
    this.restoredFor = null;
    this.set({ root, tabs: [], active: null, expanded: new Set(), reveal: null });
  }

  toggleFolder(path: string): void {
    const expanded = new Set(this.state.expanded);
    if (!expanded.delete(path)) expanded.add(path);
    this.set({ expanded });
  }

  /**
   * The shown editor moved from one state to the next (an edit, a selection,
   * a fold, a parse): the tab that holds the earlier state keeps the later,
   * so a switch takes every tab back as it was left. That is the active tab,
   * unless a switch is under way and the editor still shows the one before.
   * Only a change of `dirty` wakes the listeners, so a key costs no redraw
   * of the view around the editor.
   */
  track(from: S, state: S, docChanged: boolean): void {
    const active = this.activeTab();
    const tab = active?.state === from ? active : this.state.tabs.find((t) => t.state === from);
    if (!tab) return;
    const dirty = docChanged ? tab.gone || tab.saved === null || !this.deps.editor.same(state, tab.saved) : tab.dirty;
    if (dirty === tab.dirty) tab.state = state;
    else this.patchTab(tab.path, { state, dirty });
  }

  private showAt(path: string, line: number | null | undefined): void {
    this.reveals++;
    const expanded = new Set(this.state.expanded);
    for (const f of foldersOf(path)) expanded.add(f);
    this.set({ active: path, expanded, reveal: { path, line: line ?? null, n: this.reveals } });
  }

  /** A tab of the file as it is on disk, with a fresh editor state (none when declined). */
  private async readTab(root: string, path: string): Promise<Tab<S, D>> {
    const read = await this.deps.read(root, path);
    const state = read.unsupported === null ? await this.deps.editor.create(fileText(read), path) : null;
    return {
      path,
      state,
      saved: state === null ? null : this.deps.editor.doc(state),
      mtime: read.mtime,
      crlf: read.crlf,
      eol: eolOf(read),
      unsupported: read.unsupported,
      dirty: false,
      conflict: false,
      gone: false,
    };
  }

  /** Opens a file, reading it unless a tab already holds it, and shows it at the line. */
  async open(path: string, line?: number | null): Promise<void> {
    const root = this.state.root;
    if (root === null) return;
    const open = this.tab(path);
    if (open && open.state !== null) {
      this.showAt(path, line);
      return;
    }
    const generation = this.generation;
    let tab: Tab<S, D>;
    try {
      tab = await this.readTab(root, path);
    } catch (error) {
      if (generation === this.generation) this.deps.warn(errorText(error));
      return;
    }
    if (generation !== this.generation) return;
    // An open of the same file that answered first (a double click) holds
    // the tab, and maybe what was typed in it since: it stays.
    const held = this.tab(path);
    if (held && held.state !== null) {
      this.showAt(path, line);
      return;
    }
    const at = this.state.tabs.findIndex((t) => t.path === path);
    const tabs = at < 0 ? [...this.state.tabs, tab] : this.state.tabs.map((t, i) => (i === at ? tab : t));
    this.set({ tabs });
    this.showAt(path, line);
  }

  /** Once per project, when its file list has come: the stored tabs that still exist. */
  async restore(files: readonly string[], pending: string | null): Promise<void> {
    const root = this.state.root;
    if (root === null || files.length === 0 || this.restoredFor === root) return;
    let stored: { tabs: string[]; active: string | null } = { tabs: [], active: null };
    try {
      const value: unknown = JSON.parse(this.deps.storage.get(tabsKey(root)) ?? "null");
      if (value && typeof value === "object") {
        const v = value as { tabs?: unknown; active?: unknown };
        stored = {
          tabs: Array.isArray(v.tabs) ? v.tabs.filter((p): p is string => typeof p === "string") : [],
          active: typeof v.active === "string" ? v.active : null,
        };
      }
    } catch {
      // Unreadable: nothing to restore.
    }
    const present = new Set(files);
    const activeBefore = this.state.active;
    for (const path of stored.tabs) {
      if (!present.has(path) || this.tab(path)) continue;
      await this.open(path);
      if (this.state.root !== root) return;
    }
    const restoredActive = stored.active !== null && this.tab(stored.active) ? stored.active : null;
    const next = activeBefore ?? (pending !== null && present.has(pending) ? pending : null) ?? restoredActive;
    this.restoredFor = root;
    if (next !== null && (next !== this.state.active || !this.tab(next))) await this.open(next);
    else this.set({});
  }

  /** Ctrl+S, or "Keep mine" with `force`. */
  async save(force = false): Promise<void> {
    const root = this.state.root;
    const path = this.state.active;
    if (root === null || path === null) return;
    // One save of a file at a time: a second one sent while the first is
    // under way would carry the time from before it, and meet the first
    // one's write as a change on disk.
    // Without one the text is taken at once, as the key was pressed.
    const before = this.saving.get(path);
    const run = before ? before.then(() => this.write(root, path, force)) : this.write(root, path, force);
    this.saving.set(path, run);
    try {
      await run;
    } finally {
      if (this.saving.get(path) === run) this.saving.delete(path);
    }
  }

  private async write(root: string, path: string, force: boolean): Promise<void> {
    const tab = this.tab(path);
    if (this.state.root !== root || !tab || tab.state === null) return;
    const doc = this.deps.editor.doc(tab.state);
    const out = this.deps.editor.output(tab.state, tab.crlf);
    try {
      const answer = await this.deps.write(root, tab.path, out.text, out.crlf, tab.mtime, force);
      const now = this.tab(tab.path);
      if (!now || this.state.root !== root) return;
      if (answer.conflict) {
        this.patchTab(tab.path, { conflict: true });
        return;
      }
      // Typing that went on while the save was under way stays unsaved.
      const dirty = now.state !== null && !this.deps.editor.same(now.state, doc);
      this.patchTab(tab.path, { saved: doc, mtime: answer.mtime, dirty, conflict: false, gone: false });
    } catch (error) {
      this.deps.warn(`Couldn't save ${fileName(tab.path)}: ${errorText(error)}`);
    }
  }

  /** Reads the tabs again (those of `paths`, or all): unedited ones take the new text, edited ones get the banner. */
  async reload(paths?: readonly string[]): Promise<void> {
    const root = this.state.root;
    if (root === null) return;
    const wanted = paths ? new Set(paths) : null;
    const tabs = this.state.tabs.filter((t) => t.state !== null && (!wanted || wanted.has(t.path)));
    await Promise.all(
      tabs.map(async ({ path, mtime: asked }) => {
        let read: FileReadResult;
        try {
          read = await this.deps.read(root, path);
        } catch (error) {
          // Deleted on disk (an agent, a branch switch): the tab now holds the
          // only copy, so it is unsaved until it is saved again.
          const tab = this.tab(path);
          if (errorText(error) === `${path} no longer exists` && this.state.root === root && tab && tab.state !== null && tab.mtime === asked && !tab.gone)
            this.patchTab(path, { dirty: true, gone: true });
          return;
        }
        const tab = this.tab(path);
        if (this.state.root !== root || !tab || tab.state === null) return;
        if (read.unsupported !== null) return;
        // Back on disk as it was left (its time kept): saved again unless typed in since.
        if (read.mtime === tab.mtime) {
          if (tab.gone) this.patchTab(path, { gone: false, dirty: tab.saved === null || !this.deps.editor.same(tab.state, tab.saved) });
          return;
        }
        // A save or another read answered meanwhile: what it brought may be
        // newer than this read, which must not put older text back.
        if (tab.mtime !== asked) return;
        // A deleted file put back reloads quietly unless the tab was typed in since.
        const edited = tab.gone ? tab.saved === null || !this.deps.editor.same(tab.state, tab.saved) : tab.dirty;
        if (edited) {
          this.patchTab(path, { conflict: true });
          return;
        }
        const state = this.deps.editor.replace(tab.state, fileText(read), path === this.state.active);
        this.patchTab(path, { state, saved: this.deps.editor.doc(state), mtime: read.mtime, crlf: read.crlf, eol: eolOf(read), dirty: false, conflict: false, gone: false });
      }),
    );
  }

  /** "Load theirs": the disk's version replaces the unsaved text, with a fresh history. */
  async loadTheirs(): Promise<void> {
    const root = this.state.root;
    const tab = this.activeTab();
    if (root === null || !tab) return;
    try {
      const fresh = await this.readTab(root, tab.path);
      if (this.state.root !== root || !this.tab(tab.path)) return;
      this.patchTab(tab.path, fresh);
    } catch (error) {
      this.deps.warn(errorText(error));
    }
  }

  /** Closes a tab; an edited one only when `confirm` agrees. */
  async close(path: string, confirm: (name: string) => Promise<boolean>): Promise<void> {
    const tab = this.tab(path);
    if (!tab) return;
    if (tab.dirty && !(await confirm(fileName(path)))) return;
    const index = this.state.tabs.findIndex((t) => t.path === path);
    if (index < 0) return;
    const tabs = this.state.tabs.filter((t) => t.path !== path);
    let active = this.state.active;
    if (active === path) active = tabs.length === 0 ? null : tabs[Math.max(0, index - 1)].path;
    this.set({ tabs, active });
  }
}
