import "./settings.css";
import { useEffect, useState } from "react";
import { detectShells } from "../../host/commands";
import type { ShellInfo } from "../../host/machine";
import { appVersion } from "../../host/plugins";
import { Switch } from "../../frame/controls";
import { FONT_MAX, FONT_MIN, stepFontSize, updateSettings, useSettings } from "../../settings/store";
import { shellHint } from "./shellHint";

type Props = {
  defaultShell: string;
  isolate: boolean;
  onIsolate: (on: boolean) => void;
  onOpenMachine: () => void;
  onOpenSavings: () => void;
};

const SHORTCUTS: [string, string[]][] = [
  ["Search files and commands", ["Ctrl", "K"]],
  ["New terminal", ["Ctrl", "Shift", "T"]],
  ["Close terminal", ["Ctrl", "Shift", "W"]],
  ["Maximize terminal", ["Ctrl", "Shift", "↵"]],
  ["Next or previous terminal", ["Ctrl", "PgDn", "PgUp"]],
  ["Terminal 1 to 9", ["Ctrl", "Shift", "1…9"]],
  ["Save file", ["Ctrl", "S"]],
  ["Find in file", ["Ctrl", "F"]],
  ["New task on the Board", ["N"]],
  ["Commit, or add a task and run it", ["Ctrl", "↵"]],
];

function Row({ title, hint, children }: { title: string; hint: string; children: React.ReactNode }) {
  return (
    <div className="settings-row">
      <div>
        <div className="settings-title">{title}</div>
        <div className="settings-hint">{hint}</div>
      </div>
      <div className="settings-control">{children}</div>
    </div>
  );
}

export function SettingsView({ defaultShell, isolate, onIsolate, onOpenMachine, onOpenSavings }: Props) {
  const settings = useSettings();
  const [shells, setShells] = useState<ShellInfo[] | null>(null);
  const [version, setVersion] = useState("");

  useEffect(() => {
    let live = true;
    detectShells().then(
      (list) => live && setShells(list),
      () => live && setShells([]),
    );
    appVersion().then(
      (v) => live && setVersion(typeof v === "string" ? v : ""),
      () => live && setVersion(""),
    );
    return () => {
      live = false;
    };
  }, []);

  const size = settings.fontSize;
  // At an end the button is only marked off (`aria-disabled`): a disabled
  // button would drop the keyboard focus to the page, and handing it to the
  // other button would let one press too many step back.
  const step = (direction: 1 | -1) => {
    if (direction === 1 ? size >= FONT_MAX : size <= FONT_MIN) return;
    updateSettings({ fontSize: stepFontSize(size, direction) });
  };
  return (
    <div className="settings-view" data-testid="view-settings">
      <div className="settings-column">
        <h1 className="view-heading">Settings</h1>

        <section>
          <div className="section-label">TERMINALS AND EDITOR</div>
          <Row title="Text size" hint="Used by terminals and the code editor.">
            <div className="stepper">
              <button type="button" aria-label="Smaller" aria-disabled={size <= FONT_MIN} onClick={() => step(-1)}>
                −
              </button>
              <span className="mono" data-testid="font-size">{size}</span>
              <button type="button" aria-label="Larger" aria-disabled={size >= FONT_MAX} onClick={() => step(1)}>
                +
              </button>
            </div>
          </Row>
          <Row title="Dark terminals" hint="Terminals are ink on paper by default. Turn this on for light text on a dark background.">
            <Switch label="Dark terminals" on={settings.darkTerminals === true} onChange={(on) => updateSettings({ darkTerminals: on })} />
          </Row>
          <Row title="Shell for new terminals" hint={`Detected for this PC: ${shellHint(defaultShell, shells)}.`}>
            <select
              className="select"
              aria-label="Shell for new terminals"
              value={settings.shell ?? ""}
              onChange={(e) => updateSettings({ shell: e.target.value === "" ? null : e.target.value })}
            >
              <option value="">Automatic</option>
              {(shells ?? []).map((s) => (
                <option key={s.path} value={s.path}>
                  {s.name}
                </option>
              ))}
              {settings.shell !== null && !(shells ?? []).some((s) => s.path === settings.shell) && (
                <option value={settings.shell}>{settings.shell}</option>
              )}
            </select>
          </Row>
        </section>

        <section>
          <div className="section-label">AGENTS</div>
          <Row title="Checkpoint before every agent session" hint="Lets you rewind anything an agent did, from Source control.">
            <Switch label="Checkpoint before every agent session" on={settings.checkpoints === true} onChange={(on) => updateSettings({ checkpoints: on })} />
          </Row>
          <Row
            title="Start agents on their own branch"
            hint="Each agent works in a separate copy of the project, so parallel agents never overwrite each other. Board tasks always do this."
          >
            <Switch label="Start agents on their own branch" on={isolate} onChange={onIsolate} />
          </Row>
          <Row title="Move finished tasks to Review" hint="When an agent on the Board finishes its turn, its card moves to Review by itself.">
            <Switch label="Move finished tasks to Review" on={settings.autoReview === true} onChange={(on) => updateSettings({ autoReview: on })} />
          </Row>
          <Row title="Token savings" hint="Connect Claude Code, Codex or Gemini to the project map.">
            <button type="button" className="button" onClick={onOpenSavings}>
              Open
            </button>
          </Row>
        </section>

        <section>
          <div className="section-label">PERFORMANCE</div>
          <Row
            title="Tuned to this PC"
            hint="Quorvallen picks how many terminals, how much history and which effects fit your hardware, and eases off when the PC is busy."
          >
            <button type="button" className="button" onClick={onOpenMachine}>
              Machine
            </button>
          </Row>
        </section>

        <section>
          <div className="section-label">SHORTCUTS</div>
          <div className="shortcuts">
            {SHORTCUTS.map(([text, keys]) => (
              <div key={text} className="shortcut">
                <span>{text}</span>
                <span className="keys">
                  {keys.map((k) => (
                    <kbd key={k}>{k}</kbd>
                  ))}
                </span>
              </div>
            ))}
          </div>
        </section>

        <section>
          <div className="section-label">PRIVACY</div>
          <p className="settings-note">
            Your code, the project map and the scan of this PC stay on this computer. Quorvallen has no telemetry and never reads or stores your agents' logins or API keys.
          </p>
        </section>

        <div className="version">Quorvallen {version && `v${version}`}</div>
      </div>
    </div>
  );
}
