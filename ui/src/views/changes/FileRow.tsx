import type { ReactNode } from "react";
import type { ChangedFile } from "../../host/commands";
import { ChangeBadge } from "./DiffView";
import { fileTitle, kindInfo, splitPath } from "./diffLogic";

// Left-to-right marks keep a folder's own punctuation in place while its
// box cuts it at the start (a right-to-left box would show ".github" as
// "github.").
const LRM = "\u200e";

/** One changed file: kind letter, name, folder and counts; its actions show on hover or selection. */
export function FileRow(props: { id?: string; file: ChangedFile; selected: boolean; onSelect: () => void; actions?: ReactNode }) {
  const { file, selected } = props;
  const { folder, name } = splitPath(file.path);
  const kind = kindInfo(file.kind);
  return (
    <div
      id={props.id}
      role="option"
      aria-selected={selected}
      className={`changes-row${selected ? " selected" : ""}`}
      title={fileTitle(file)}
      onClick={props.onSelect}
    >
      <span className={`changes-kind tone-${kind.tone}`} role="img" aria-label={kind.label}>
        {kind.letter}
      </span>
      <span className={`changes-name${file.kind === "deleted" ? " deleted" : ""}`}>{name}</span>
      <span className="changes-folder">{folder && LRM + folder + LRM}</span>
      {props.actions && <span className="changes-row-actions">{props.actions}</span>}
      <span className="changes-row-badge">
        <ChangeBadge adds={file.adds} dels={file.dels} />
      </span>
    </div>
  );
}
