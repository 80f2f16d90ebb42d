import { useEffect, useMemo, useRef, useState } from "react";
import type { AgentLink, MapEdge, MapNode } from "../../host/commands";
import { writeClipboard } from "../../host/plugins";
import { errorText, roundHalfUp, shortNumber } from "../../lib/format";
import { toneFor } from "../../lib/agentTones";
import type { ToastTone } from "../../frame/toast";
import {
  lastDays,
  projectEstimate,
  ratio,
  ratioText,
  reductionPercent,
  saved,
  toolBarPercent,
  toolRows,
  ZERO,
  type Estimate,
  type UsageSummary,
} from "./savingsModel";
import type { UsageState } from "./usagePoller";
import "./savings.css";

export type SavingsViewProps = {
  usage: UsageState & { connect: (agent: string, connect: boolean) => Promise<void> };
  map: { nodes: readonly MapNode[]; edges: readonly MapEdge[] } | null;
  projectName: string | null;
  toast: (text: string, tone?: ToastTone) => void;
  now?: () => number;
};

export const PROMPT =
  "Use the quorvallen tools: call overview, then problems, and fix the most important broken file. Read code with outline and read_symbol instead of whole files.";

const MONOGRAMS: Record<string, string> = { claude: "CC", codex: "CX", gemini: "GM" };

const WHAT_AGENTS_GET: [string, string][] = [
  ["overview", " the whole project in a few hundred tokens"],
  ["outline", " a file's API without its body"],
  ["read_symbol", " one function, not the file"],
  ["problems", " live red and yellow links with lines"],
  ["impact", " what breaks if a file changes"],
  ["check", " type errors without the compiler noise"],
  ["changes", " what changed, down to the function"],
];

const plural = (n: number, one: string, many: string) => (n === 1 ? one : many);

export function SavingsView({ usage, map, projectName, toast, now = Date.now }: SavingsViewProps) {
  const summary = usage.summary;
  const calls = summary?.total.calls ?? 0;
  const estimate = useMemo(() => projectEstimate(map), [map]);

  return (
    <div className="savings-view" data-testid="view-savings">
      {/* A tab stop: nothing in it takes the focus, and the keys that scroll need one. */}
      <div className="savings-main" tabIndex={0} role="region" aria-label="Token savings">
        <Header summary={summary} />
        {calls > 0 && summary && <Measured summary={summary} now={now} />}
        {estimate && <ProjectEstimate estimate={estimate} projectName={projectName} />}
      </div>
      <aside className="savings-side">
        <ConnectAgents usage={usage} toast={toast} />
        <TryIt toast={toast} />
        <section className="savings-gets">
          <div className="section-label">WHAT AGENTS GET</div>
          <ul>
            {WHAT_AGENTS_GET.map(([tool, text]) => (
              <li key={tool}>
                <strong>{tool}</strong>
                {text}
              </li>
            ))}
          </ul>
        </section>
      </aside>
    </div>
  );
}

function Header({ summary }: { summary: UsageSummary | null }) {
  const total = summary?.total ?? ZERO;
  return (
    <header className="savings-header">
      <div className="eyebrow">TOKEN SAVINGS</div>
      {total.calls > 0 ? (
        <>
          <h1 className="view-heading large" data-testid="savings-heading">
            {ratio(total).toFixed(1)}× fewer tokens,
            <br />
            measured on every call.
          </h1>
          <p className="lede">
            Your agents asked the project map {total.calls.toLocaleString()} {plural(total.calls, "time", "times")} and
            got {shortNumber(total.out)} tokens of precise answers instead of reading {shortNumber(total.base)} tokens of
            full files.
          </p>
        </>
      ) : (
        <>
          <h1 className="view-heading large" data-testid="savings-heading">
            Agents read less,
            <br />
            and understand more.
          </h1>
          <p className="lede">
            Connected agents ask Quorvallen for a file&apos;s outline or a single function instead of reading whole
            files. Every answer is measured here against the full files it replaces.
          </p>
        </>
      )}
    </header>
  );
}

function Measured({ summary, now }: { summary: UsageSummary; now: () => number }) {
  const { total, today } = summary;
  // The window follows the calendar with each new summary.
  const days = useMemo(() => lastDays(summary, now()), [summary, now]);
  const tallest = Math.max(1, ...days.map((d) => d.bucket.base));
  const tools = toolRows(summary);
  const figures: [string, string, string][] = [
    ["Saved in total", shortNumber(saved(total)), "tokens"],
    ["Saved today", shortNumber(saved(today)), `${today.calls} calls`],
    ["Average answer", shortNumber(roundHalfUp(total.out / total.calls)), "tokens per call"],
    ["Reduction", `${reductionPercent(total)}%`, "vs full files"],
  ];
  return (
    <>
      <div className="savings-figures" data-testid="savings-figures">
        {figures.map(([label, value, note]) => (
          <div key={label} className="savings-figure">
            <div className="savings-figure-label">{label}</div>
            <div className="savings-figure-value">{value}</div>
            <div className="savings-figure-note">{note}</div>
          </div>
        ))}
      </div>

      <section className="savings-section">
        <div className="savings-section-head">
          <span className="section-label">LAST 14 DAYS</span>
          <span className="savings-legend">
            <span className="savings-key full" />
            Full files <span className="savings-key answers" />
            Quorvallen answers
          </span>
        </div>
        <div className="savings-chart" role="img" aria-label="Tokens per day, full files versus Quorvallen answers">
          {days.map((d) => (
            <div
              key={d.key}
              className="savings-day"
              data-day={d.key}
              title={`${d.key}: ${d.bucket.calls} calls · ${shortNumber(d.bucket.out)} vs ${shortNumber(d.bucket.base)} tokens`}
            >
              <div className="savings-bars">
                <span className="savings-bar full" style={{ height: `${(d.bucket.base / tallest) * 100}%` }} />
                <span className="savings-bar answers" style={{ height: `${(d.bucket.out / tallest) * 100}%` }} />
              </div>
              <span className="savings-day-label">{d.label}</span>
            </div>
          ))}
        </div>
      </section>

      <section className="savings-section">
        <div className="section-label">BY TOOL</div>
        <table className="savings-tools" data-testid="savings-tools">
          <tbody>
            {tools.map((t) => (
              <tr key={t.tool}>
                <th scope="row">
                  {t.label}
                  <span className="savings-calls">
                    {t.bucket.calls.toLocaleString()} {plural(t.bucket.calls, "call", "calls")}
                  </span>
                </th>
                <td className="savings-tool-bar">
                  <span style={{ width: `${toolBarPercent(t.bucket)}%` }} />
                </td>
                <td className="savings-ratio" title="Compared with reading the full files">
                  {ratioText(t.bucket)}
                </td>
                <td className="savings-saved">{shortNumber(t.saved)} saved</td>
              </tr>
            ))}
          </tbody>
        </table>
      </section>
    </>
  );
}

function ProjectEstimate({ estimate, projectName }: { estimate: Estimate; projectName: string | null }) {
  const { rows, baseTotal, mapTotal, sampled } = estimate;
  return (
    <section className="savings-section savings-estimate" data-testid="savings-estimate">
      <div className="savings-section-head">
        <span className="section-label">{projectName ? `ON ${projectName.toUpperCase()}` : "ON THIS PROJECT"}</span>
        <span className="savings-estimate-ratio">
          {(baseTotal / Math.max(mapTotal, 1)).toFixed(1)}× fewer tokens
        </span>
      </div>
      <p className="savings-text">
        Understanding a file and what it depends on. Reading them whole costs{" "}
        {shortNumber(roundHalfUp(baseTotal / sampled))} tokens on average here; the map&apos;s context plus the one
        function you need costs {shortNumber(roundHalfUp(mapTotal / sampled))}.
      </p>
      <ul className="savings-files">
        {rows.slice(0, 5).map((r) => (
          <li key={r.id}>
            <div className="savings-file">
              <span className="savings-file-id" title={r.id}>
                {r.id}
              </span>
              {r.neighbours > 0 && (
                <span className="savings-linked" title="Files it imports or is used by, included in the context">
                  {` + ${r.neighbours} linked`}
                </span>
              )}
            </div>
            <div className="savings-compare">
              <span className="savings-bar-row full" style={{ width: "100%" }} />
              <span
                className="savings-bar-row answers"
                style={{ width: `${Math.max(2, (r.map / Math.max(r.base, 1)) * 100)}%` }}
              />
            </div>
            <span className="savings-cost">
              {shortNumber(r.base)} → {shortNumber(r.map)}
            </span>
          </li>
        ))}
      </ul>
      <p className="savings-note">
        Estimated from this project&apos;s real file sizes across {sampled} files of different sizes. The ledger above
        measures actual agent calls.
      </p>
    </section>
  );
}

function ConnectAgents({ usage, toast }: Pick<SavingsViewProps, "usage" | "toast">) {
  const { links, linksLoading, busy } = usage;
  const connected = links.filter((l) => l.connected).length;
  const press = (link: AgentLink) => {
    const connect = !link.connected;
    usage.connect(link.id, connect).then(
      () =>
        toast(
          connect
            ? `${link.name} can now use the project map. Restart any running ${link.name} session.`
            : `${link.name} disconnected`,
          "success",
        ),
      (error: unknown) => toast(`Couldn't update ${link.name}: ${errorText(error)}`, "warn"),
    );
  };
  return (
    <section className="savings-connect" data-testid="savings-connect">
      <div className="savings-section-head">
        <span className="section-label">CONNECT AGENTS</span>
        <span className="savings-count">
          {connected}/{links.length > 0 ? links.length : 3}
        </span>
      </div>
      {linksLoading && links.length === 0 ? (
        <div className="savings-placeholder" aria-hidden="true" />
      ) : (
        <ul className="savings-links">
          {links.map((link) => {
            const tone = toneFor(link.id);
            return (
              <li key={link.id} data-agent={link.id}>
                <span className="monogram" style={{ background: tone.bg, color: tone.fg }}>
                  {MONOGRAMS[link.id] ?? link.id.slice(0, 2).toUpperCase()}
                </span>
                <div className="savings-link-text">
                  <div className="savings-link-name">{link.name}</div>
                  <div className="savings-link-state">
                    {link.connected ? "Using the project map" : link.installed ? "Not connected" : "Not installed"}
                  </div>
                </div>
                {link.installed && (
                  <button
                    type="button"
                    className={`button small${link.connected ? "" : " primary"}`}
                    // Not `disabled`: a disabled button drops the keyboard focus to the page.
                    aria-disabled={busy === link.id || undefined}
                    onClick={() => busy !== link.id && press(link)}
                  >
                    {busy === link.id ? (
                      <span className="savings-spinner" role="img" aria-label="Working" />
                    ) : link.connected ? (
                      "Disconnect"
                    ) : (
                      "Connect"
                    )}
                  </button>
                )}
              </li>
            );
          })}
        </ul>
      )}
      <p className="savings-note">
        Adds Quorvallen as an MCP server. It works in every project; the agent&apos;s folder decides which map it reads.
      </p>
    </section>
  );
}

const COPIED_MS = 1500;

function TryIt({ toast }: Pick<SavingsViewProps, "toast">) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (timer.current !== null) clearTimeout(timer.current);
    },
    [],
  );
  const copy = () => {
    writeClipboard(PROMPT).then(
      () => {
        setCopied(true);
        if (timer.current !== null) clearTimeout(timer.current);
        timer.current = setTimeout(() => setCopied(false), COPIED_MS);
        toast("Prompt copied. Paste it into a connected agent.", "success");
      },
      // Only a prompt that is on the clipboard is called copied; it stays on screen to copy by hand.
      (error: unknown) => toast(`Couldn't copy the prompt: ${errorText(error)}`, "warn"),
    );
  };
  return (
    <section className="savings-try">
      <div className="section-label">TRY IT</div>
      <p className="savings-prompt">{PROMPT}</p>
      <button type="button" className="button small" onClick={copy}>
        {copied ? "Copied" : "Copy prompt"}
      </button>
    </section>
  );
}
