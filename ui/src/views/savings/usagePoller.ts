// The agents' usage, polled for the whole life of the frame (the status bar
// and the Terminals view show it too), and the agent tools' registration of
// the MCP server, which the Savings view changes.
import { dequal } from "dequal";
import type { AgentLink } from "../../host/commands";
import { dayKey, type UsageSummary } from "./savingsModel";

export type UsageState = {
  summary: UsageSummary | null;
  /**
   * The UTC day of the last answer: the same summary answered on the next
   * day is news, for "today" and the 14 days end there.
   */
  day: string | null;
  links: AgentLink[];
  linksLoading: boolean;
  /** The agent whose connect or disconnect is running. */
  busy: string | null;
};

export type UsageDeps = {
  usageSummary: () => Promise<UsageSummary>;
  mcpStatus: () => Promise<AgentLink[]>;
  mcpConnect: (agent: string, connect: boolean) => Promise<unknown>;
  hidden: () => boolean;
};

export const MIN_POLL_MS = 3000;

export class UsagePoller {
  private state: UsageState = { summary: null, day: null, links: [], linksLoading: true, busy: null };
  private readonly listeners = new Set<() => void>();
  private timer: ReturnType<typeof setTimeout> | null = null;
  private pollMs: number | null = null;
  private statusAsked = false;

  constructor(private readonly deps: UsageDeps) {}

  subscribe = (fn: () => void) => {
    this.listeners.add(fn);
    return () => {
      this.listeners.delete(fn);
    };
  };
  getSnapshot = () => this.state;

  /** Polls at once and then every max(`pollMs`, 3 s); a new interval starts over at once. */
  start(pollMs: number): void {
    if (!this.statusAsked) {
      this.statusAsked = true;
      this.deps.mcpStatus().then(
        (links) => this.set({ links, linksLoading: false }),
        () => this.set({ linksLoading: false }),
      );
    }
    if (pollMs === this.pollMs && this.timer !== null) return;
    this.pollMs = pollMs;
    this.clearTimer();
    this.poll();
  }

  stop(): void {
    this.clearTimer();
    this.pollMs = null;
  }

  /** Connects or disconnects an agent; the rows follow its new status. Rejects with the failure. */
  connect = async (agent: string, connect: boolean): Promise<void> => {
    this.set({ busy: agent });
    try {
      await this.deps.mcpConnect(agent, connect);
      this.set({ links: await this.deps.mcpStatus() });
    } finally {
      this.set({ busy: null });
    }
  };

  private poll(): void {
    if (!this.deps.hidden()) this.deps.usageSummary().then(
        (summary) => this.set({ summary, day: dayKey(Date.now()) }),
        () => {},
      );
    const wait = Math.max(this.pollMs ?? MIN_POLL_MS, MIN_POLL_MS);
    this.timer = setTimeout(() => this.poll(), wait);
  }

  private clearTimer(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  /** A summary or list equal to the one held changes nothing, so nothing redraws. */
  private set(change: Partial<UsageState>): void {
    const keys = Object.keys(change) as (keyof UsageState)[];
    if (keys.every((k) => dequal(change[k], this.state[k]))) return;
    this.state = { ...this.state, ...change };
    for (const fn of this.listeners) fn();
  }
}
