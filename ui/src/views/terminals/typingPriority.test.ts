import { describe, expect, it } from "vitest";
import { BacklogHold, HOLD_AFTER_KEY_MS, MAX_HOLD_MS, SHARE_MS, TypingClock } from "./typingPriority";

type Step = ["key", "this" | "other", number] | ["ask", number, number | null];

describe("BacklogHold", () => {
  const K = HOLD_AFTER_KEY_MS;
  const M = MAX_HOLD_MS;
  const S = SHARE_MS;
  // Steps in time order; an ask answers null (write now) or when to ask again.
  it.each<[string, Step[]]>([
    ["nobody types", [["ask", 0, null], ["ask", 5000, null]]],
    ["keys in this pane hold nothing", [["key", "this", 0], ["ask", 10, null]]],
    [
      "a key in another pane holds until shortly after it",
      [["key", "other", 0], ["ask", 10, K], ["ask", K - 1, K], ["ask", K, null]],
    ],
    [
      "the last key counts: one in this pane after another's frees it",
      [["key", "other", 0], ["key", "this", 50], ["ask", 60, null]],
    ],
    [
      "typing that goes on holds at most the longest stretch, then lets a share through",
      [
        ["key", "other", 0],
        ["ask", 0, K],
        ["key", "other", 100],
        ["ask", 100, 100 + K],
        ["key", "other", 300],
        ["ask", 300, M],
        ["ask", M, null],
        ["key", "other", M + 50],
        ["ask", M + S - 1, null],
        ["ask", M + S, M + 50 + K],
      ],
    ],
    [
      "a hold that ended is counted afresh",
      [["key", "other", 0], ["ask", 100, K], ["ask", K + 50, null], ["key", "other", 300], ["ask", 300, 300 + K], ["ask", 300 + K - 1, 300 + K]],
    ],
  ])("%s", (_name, steps) => {
    const clock = new TypingClock();
    const self = {};
    const other = {};
    const hold = new BacklogHold(clock, self);
    for (const step of steps) {
      if (step[0] === "key") clock.typed(step[1] === "this" ? self : other, step[2]);
      else expect([step[1], hold.until(step[1])]).toEqual([step[1], step[2]]);
    }
  });
});
