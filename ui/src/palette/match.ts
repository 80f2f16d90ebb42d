import type { ReactNode } from "react";

export type CommandEntry = {
  id: string;
  group: string;
  label: string;
  hint?: string;
  keywords?: string;
  icon: ReactNode;
  run: () => void;
};

export const PALETTE_LIMIT = 60;

const WORD_BREAK = new Set([" ", "\t", "\n", "\r", "\f", "\v", "/", ".", "_", "-"]);

/**
 * How well `query` matches `text`: a plain substring scores from 1000 down by
 * its position; otherwise letters found in order earn points, more for runs and
 * word starts. Negative means no match.
 */
export function matchScore(query: string, text: string): number {
  if (query === "") return 0;
  const q = query.toLowerCase();
  const t = text.toLowerCase();
  const at = t.indexOf(q);
  if (at >= 0) return 1000 - 2 * at - 0.1 * t.length;
  let p = 0;
  let run = 0;
  let score = 0;
  for (const ch of q) {
    const index = t.indexOf(ch, p);
    if (index < 0) return -1;
    run = index === p ? run + 1 : 0;
    const wordStart = index === 0 || WORD_BREAK.has(t[index - 1]) || /\s/.test(t[index - 1]);
    score += 10 + 6 * run + (wordStart ? 12 : 0) - (index - p);
    p = index + 1;
  }
  return score - 0.1 * t.length;
}

/** The entries to show for a query: matches only, best first, at most 60. */
export function filterCommands(entries: readonly CommandEntry[], query: string): CommandEntry[] {
  const scored: { entry: CommandEntry; score: number; order: number }[] = [];
  entries.forEach((entry, order) => {
    const score = Math.max(matchScore(query, entry.label), matchScore(query, entry.keywords ?? "") - 50);
    if (score >= 0) scored.push({ entry, score, order });
  });
  if (query !== "") scored.sort((a, b) => b.score - a.score || a.order - b.order);
  return scored.slice(0, PALETTE_LIMIT).map((s) => s.entry);
}
