import { Fragment } from "react";
import type { FileDiff } from "../../host/commands";
import { diffMarks, type Mark } from "./diffLogic";

/** "+adds" in the ok colour and "−dels" in the broken ink; nothing when both are absent. */
export function ChangeBadge({ adds, dels }: { adds?: number | null; dels?: number | null }) {
  if (adds == null && dels == null) return null;
  return (
    <span className="changes-badge">
      {adds ? <span className="changes-adds">+{adds}</span> : null}
      {dels ? <span className="changes-dels">−{dels}</span> : null}
    </span>
  );
}

function LineText({ text, mark }: { text: string; mark: Mark }) {
  if (text === "") return <> </>;
  if (!mark) return <>{text}</>;
  return (
    <>
      {text.slice(0, mark[0])}
      <mark className="changes-mark">{text.slice(mark[0], mark[1])}</mark>
      {text.slice(mark[1])}
    </>
  );
}

const ROW_CLASS = { "+": "changes-add", "-": "changes-del", " ": "changes-ctx" } as const;
const SIGN = { "+": "+", "-": "−", " ": "" } as const;

/** One file diff: two number gutters, the sign and the text with in-place edits marked. */
export function DiffView({ diff }: { diff: FileDiff }) {
  if (diff.binary) return <p className="changes-note">Binary file. No text diff to show.</p>;
  if (diff.hunks.length === 0)
    return (
      <p className="changes-note">{diff.truncated ? "This file is too large to show." : "No content changes (mode or rename only)."}</p>
    );
  const marks = diffMarks(diff);
  return (
    <div className="changes-diff">
      <table aria-label={`Changes in ${diff.path}`}>
        <tbody>
          {diff.hunks.map((hunk, h) => (
            <Fragment key={h}>
              {(h > 0 || hunk.header !== "") && (
                <tr className="changes-sep">
                  <td className="changes-gutter" />
                  <td className="changes-gutter changes-gutter-new" />
                  <td className="changes-sign" />
                  <td className="changes-text">
                    <span className="changes-dots">⋯</span>
                    {hunk.header !== "" ? ` ${hunk.header}` : ""}
                  </td>
                </tr>
              )}
              {hunk.lines.map((l, i) => (
                <tr key={i} className={ROW_CLASS[l.t]}>
                  <td className="changes-gutter">{l.old ?? ""}</td>
                  <td className="changes-gutter changes-gutter-new">{l.new ?? ""}</td>
                  <td className="changes-sign" aria-hidden="true">
                    {SIGN[l.t]}
                  </td>
                  <td className="changes-text">
                    <LineText text={l.text} mark={marks[h][i]} />
                  </td>
                </tr>
              ))}
            </Fragment>
          ))}
        </tbody>
      </table>
      {diff.truncated && <p className="changes-note">Diff cut at 6,000 lines.</p>}
    </div>
  );
}
