import { useState, type ReactNode } from "react";
import type { ChangedFile } from "../../host/commands";
import { ChangeBadge } from "./DiffView";
import { fileTitle, kindInfo, splitPath } from "./diffLogic";
import { cutAtStart } from "../../lib/format";

/**
 * One changed file: kind letter, name, folder and counts; its actions show on
 * hover or selection. They are made the first time either happens, as until
 * then they would not show: a list of rows opens with their text alone.
 */
export function FileRow(props: { id?: string; file: ChangedFile; selected: boolean; onSelect: () => void; actions?: () => ReactNode }) {
  const { file, selected } = props;
  const { folder, name } = splitPath(file.path);
  const kind = kindInfo(file.kind);
  // Once made they stay, so an armed confirmation outlasts the pointer leaving.
  const [withActions, setWithActions] = useState(selected);
  if (selected && !withActions) setWithActions(true);
  const actions = props.actions && withActions ? props.actions() : null;
  return (
    <div
      id={props.id}
      role="option"
      aria-selected={selected}
      className={`changes-row${selected ? " selected" : ""}`}
      title={fileTitle(file)}
      onClick={props.onSelect}
      onMouseEnter={props.actions && !withActions ? () => setWithActions(true) : undefined}
    >
      <span className={`changes-kind tone-${kind.tone}`} role="img" aria-label={kind.label}>
        {kind.letter}
      </span>
      <span className={`changes-name${folder ? " in-folder" : ""}${file.kind === "deleted" ? " deleted" : ""}`}>{name}</span>
      <span className="changes-folder">{folder && cutAtStart(folder)}</span>
      {actions && <span className="changes-row-actions">{actions}</span>}
      <span className="changes-row-badge">
        <ChangeBadge adds={file.adds} dels={file.dels} />
      </span>
    </div>
  );
}
