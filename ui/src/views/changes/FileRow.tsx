import { useEffect, useRef, type ReactNode } from "react";
import type { ChangedFile } from "../../host/commands";
import { ChangeBadge } from "./DiffView";
import { fileTitle, kindInfo, splitPath } from "./diffLogic";

/** One changed file: kind letter, name, folder and counts; its actions show on hover or selection. */
export function FileRow(props: { file: ChangedFile; selected: boolean; onSelect: () => void; actions?: ReactNode }) {
  const { file, selected } = props;
  const { folder, name } = splitPath(file.path);
  const kind = kindInfo(file.kind);
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (selected) ref.current?.scrollIntoView?.({ block: "nearest" });
  }, [selected]);
  return (
    <div
      ref={ref}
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
      <span className="changes-folder">{folder}</span>
      {props.actions && <span className="changes-row-actions">{props.actions}</span>}
      <span className="changes-row-badge">
        <ChangeBadge adds={file.adds} dels={file.dels} />
      </span>
    </div>
  );
}
