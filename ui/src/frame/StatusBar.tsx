import { countedWord, shortNumber } from "../lib/format";
import { healthItem, strainText, tokensSaved, waitingText, type HealthCounts, type UsageTotals } from "./derive";
import { BranchIcon, CheckIcon } from "./icons";

type Props = {
  projectPath: string | null;
  projectName: string | null;
  branch: string | null;
  changes: number;
  working: number;
  waiting: number;
  health: HealthCounts | null;
  usage: UsageTotals | null;
  lowMemory: boolean;
  throttled: boolean;
  onOpenSource: () => void;
  onOpenTerminals: () => void;
  onOpenMap: () => void;
  onOpenSavings: () => void;
  onOpenMachine: () => void;
};

export function StatusBar(p: Props) {
  const health = healthItem(p.health);
  const strain = strainText(p.lowMemory, p.throttled);
  const saved = tokensSaved(p.usage);
  return (
    <footer className="statusbar" data-testid="statusbar">
      {p.branch !== null && p.projectName !== null && (
        // Shown only while the title bar hides the project chip (narrow windows).
        <span className="item plain status-project" title={p.projectPath ?? undefined} data-testid="status-project">
          {p.projectName}
        </span>
      )}
      {p.branch !== null ? (
        <button type="button" className="item branch" title={p.projectPath ?? undefined} onClick={p.onOpenSource}>
          <BranchIcon size={13} />
          <strong>{p.branch}</strong>
          {p.changes > 0 && <span>{countedWord(p.changes, "change")}</span>}
        </button>
      ) : (
        <span className="item plain" title={p.projectPath ?? undefined}>
          {p.projectName ?? "No project open"}
        </span>
      )}
      {p.waiting > 0 && (
        <button type="button" className="item" onClick={p.onOpenTerminals}>
          <span className="dot dot-risk blink" />
          <strong>{waitingText(p.waiting)}</strong>
        </button>
      )}
      {p.working > 0 && (
        <button type="button" className="item" onClick={p.onOpenTerminals}>
          <span className="dot dot-accent" />
          {countedWord(p.working, "terminal")} working
        </button>
      )}
      {health && (
        <button type="button" className="item" title={health.tooltip} onClick={p.onOpenMap}>
          {health.tone === "broken" && (
            <>
              <span className="dot dot-broken" />
              <strong className="broken-ink">{health.text}</strong>
            </>
          )}
          {health.tone === "risk" && (
            <>
              <span className="dot dot-risk" />
              {health.text}
            </>
          )}
          {health.tone === "ok" && (
            <>
              <span className="check">
                <CheckIcon size={11} />
              </span>
              {health.text}
            </>
          )}
        </button>
      )}
      <span className="spacer" />
      {strain && (
        <button type="button" className="item" data-testid="strain" onClick={p.onOpenMachine}>
          <span className="dot dot-risk" />
          {strain}
        </button>
      )}
      {saved > 0 && (
        <button
          type="button"
          className="item"
          title="Tokens your agents didn't have to read, thanks to the project map"
          onClick={p.onOpenSavings}
        >
          <strong className="accent-ink">{shortNumber(saved)}</strong> tokens saved
        </button>
      )}
    </footer>
  );
}
