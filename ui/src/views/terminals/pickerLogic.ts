// The agent picker's rules: where the menu opens and what each count button says.

export type Placement = { upwards: boolean; maxHeight: number };

export function menuPlacement(buttonTop: number, buttonBottom: number, windowHeight: number): Placement {
  const below = windowHeight - 28 - buttonBottom - 16;
  const above = buttonTop - 40 - 16;
  const upwards = below < 360 && above > below;
  return { upwards, maxHeight: Math.max(160, upwards ? above : below) };
}

export function countTooltip(name: string, n: number, capacity: number, ownBranch: boolean): string {
  if (n > capacity) {
    const c = Math.max(0, capacity);
    return c === 1
      ? "Only 1 more terminal fits on this PC's tier"
      : `Only ${c} more terminals fit on this PC's tier`;
  }
  const base = n === 1 ? `Start one ${name}` : `Start ${n} ${name} agents`;
  return ownBranch ? `${base}, each on its own branch` : base;
}

export function moreAgentsLabel(expanded: boolean, k: number): string {
  return `${expanded ? "Hide" : "Add"} ${k} more ${k === 1 ? "agent" : "agents"}`;
}
