// Languages of the Code view by file extension: the status line's label and
// the highlighting pack, loaded on first use and kept for the session.
import type { Extension } from "@codemirror/state";

type Pack = () => Promise<Extension>;

const js = (o: { typescript?: boolean; jsx?: boolean }): Pack => () =>
  import("@codemirror/lang-javascript").then((m) => m.javascript(o));

const TABLE: Record<string, { label: string; pack?: Pack }> = {
  ts: { label: "TypeScript", pack: js({ typescript: true }) },
  tsx: { label: "TypeScript JSX", pack: js({ typescript: true, jsx: true }) },
  js: { label: "JavaScript", pack: js({}) },
  mjs: { label: "JavaScript", pack: js({}) },
  cjs: { label: "JavaScript", pack: js({}) },
  jsx: { label: "JavaScript JSX", pack: js({ jsx: true }) },
  py: { label: "Python", pack: () => import("@codemirror/lang-python").then((m) => m.python()) },
  rs: { label: "Rust", pack: () => import("@codemirror/lang-rust").then((m) => m.rust()) },
  css: { label: "CSS", pack: () => import("@codemirror/lang-css").then((m) => m.css()) },
  scss: { label: "SCSS", pack: () => import("@codemirror/lang-css").then((m) => m.css()) },
  html: { label: "HTML", pack: () => import("@codemirror/lang-html").then((m) => m.html()) },
  json: { label: "JSON", pack: () => import("@codemirror/lang-json").then((m) => m.json()) },
  md: { label: "Markdown", pack: () => import("@codemirror/lang-markdown").then((m) => m.markdown()) },
  toml: { label: "TOML" },
  yml: { label: "YAML" },
  yaml: { label: "YAML" },
};

/** The text after the path's last ".", lower-cased ("" without one). */
export function extensionOf(path: string): string {
  const name = path.slice(path.lastIndexOf("/") + 1);
  const dot = name.lastIndexOf(".");
  return dot < 0 ? "" : name.slice(dot + 1).toLowerCase();
}

export function languageLabel(path: string): string {
  return TABLE[extensionOf(path)]?.label ?? "Plain text";
}

const loaded = new Map<string, Promise<Extension>>();

/** The highlighting of the path's language (none for plain text), one load per extension. */
export function languagePack(path: string): Promise<Extension> {
  const ext = extensionOf(path);
  const pack = TABLE[ext]?.pack;
  if (!pack) return Promise.resolve([]);
  let p = loaded.get(ext);
  if (!p) {
    p = pack().catch((error: unknown) => {
      // A pack that failed to load is tried again next time.
      loaded.delete(ext);
      throw error;
    });
    loaded.set(ext, p);
  }
  return p;
}
