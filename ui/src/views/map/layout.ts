// Places a project map on the plane: files in one district per module, spread
// by a short relaxation, missing modules at their importer's district rim and
// packages on a ring around everything. No random numbers: every jitter comes
// from a hash of a name, so the same map always gives the same picture.

export type LayoutNode = { id: string; kind: string; module: string };
export type LayoutEdge = { source: string; target: string };
export type LayoutInput = { nodes: readonly LayoutNode[]; edges: readonly LayoutEdge[] };

export type MapDistrict = { name: string; count: number; x: number; y: number; r: number };
export type Point = { x: number; y: number };
export type MapLayout = { pos: Map<string, Point>; districts: MapDistrict[] };

const U = 58;
export const ROOT_DISTRICT = "(root)";
const GAP = 1.25 * U;
const PAIR_DISTANCE = 0.62 * U;
const GOLDEN_ANGLE = Math.PI * (3 - Math.sqrt(5));
const MISSING_BEYOND_RIM = 0.75 * U;
const MISSING_TURN = 0.35;
const MIN_PICTURE_RADIUS = 116;
const RING_BEYOND_PICTURE = 1.6 * U;
const TAU = 2 * Math.PI;

/** 32-bit FNV-1a of the text's UTF-16 code units, scaled to 0..1. */
export function unitHash(text: string): number {
  let h = 2166136261;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 16777619);
  }
  return (h >>> 0) / 4294967295;
}

export function districtRadius(count: number): number {
  return count <= 1 ? 0.55 * U : U * Math.sqrt(count) + 0.6 * U;
}

export function relaxationIterations(districts: number): number {
  return districts > 400 ? 120 : 320;
}

/** Code-unit order, as the layout compares names and ids. */
const byUnits = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

type Link = { a: number; b: number; weight: number };

export function layoutMap(map: LayoutInput, degrees: ReadonlyMap<string, number>): MapLayout {
  const kindOf = new Map<string, string>();
  for (const node of map.nodes) kindOf.set(node.id, node.kind);

  // A. Districts, in the order their modules first occur.
  const districtIndex = new Map<string, number>();
  const districts: MapDistrict[] = [];
  const members: string[][] = [];
  const moduleOf = new Map<string, string>();
  for (const node of map.nodes) {
    if (node.kind !== "file") continue;
    const name = node.module === "" ? ROOT_DISTRICT : node.module;
    moduleOf.set(node.id, name);
    let index = districtIndex.get(name);
    if (index === undefined) {
      index = districts.length;
      districtIndex.set(name, index);
      districts.push({ name, count: 0, x: 0, y: 0, r: 0 });
      members.push([]);
    }
    members[index].push(node.id);
  }
  for (let i = 0; i < districts.length; i++) {
    districts[i].count = members[i].length;
    districts[i].r = districtRadius(members[i].length);
  }

  const links: Link[] = [];
  const linkIndex = new Map<string, number>();
  for (const edge of map.edges) {
    const from = moduleOf.get(edge.source);
    const to = moduleOf.get(edge.target);
    if (from === undefined || to === undefined || from === to) continue;
    const [lo, hi] = byUnits(from, to) < 0 ? [from, to] : [to, from];
    const key = `${lo}\u0000${hi}`;
    const at = linkIndex.get(key);
    if (at !== undefined) links[at].weight++;
    else {
      linkIndex.set(key, links.length);
      links.push({ a: districtIndex.get(lo)!, b: districtIndex.get(hi)!, weight: 1 });
    }
  }

  let radiusSum = 0;
  for (const d of districts) radiusSum += d.r;
  for (const d of districts) {
    const angle = unitHash(d.name) * TAU;
    const distance = radiusSum * (0.25 + 0.35 * unitHash(`${d.name}r`));
    d.x = distance * Math.cos(angle);
    d.y = distance * Math.sin(angle);
  }

  relax(districts, links);

  // B. Files on a sunflower spiral around their district's centre.
  const pos = new Map<string, Point>();
  for (let i = 0; i < districts.length; i++) {
    const d = districts[i];
    const files = [...members[i]].sort((a, b) => (degrees.get(b) ?? 0) - (degrees.get(a) ?? 0) || byUnits(a, b));
    const a0 = unitHash(`${d.name}t`) * TAU;
    if (files.length === 1) {
      pos.set(files[0], { x: d.x, y: d.y });
    } else if (files.length === 2) {
      pos.set(files[0], at(d, PAIR_DISTANCE, a0));
      pos.set(files[1], at(d, PAIR_DISTANCE, a0 + Math.PI));
    } else {
      files.forEach((id, k) => pos.set(id, at(d, U * Math.sqrt(k + 0.3), a0 + k * GOLDEN_ANGLE)));
    }
  }

  // C. Missing modules at a district's rim, packages on the outer ring.
  let picture = MIN_PICTURE_RADIUS;
  for (const d of districts) picture = Math.max(picture, Math.hypot(d.x, d.y) + d.r);
  const importers = new Map<string, string[]>();
  for (const edge of map.edges) {
    const list = importers.get(edge.target);
    if (list) list.push(edge.source);
    else importers.set(edge.target, [edge.source]);
  }
  const missingAt = new Map<number, number>();
  for (const node of map.nodes) {
    if (node.kind === "file") continue;
    const placed: Point[] = [];
    let first: string | null = null;
    for (const source of importers.get(node.id) ?? []) {
      const p = pos.get(source);
      if (p === undefined) continue;
      placed.push(p);
      if (first === null) first = source;
    }
    const firstDistrict = first === null ? undefined : districtIndex.get(moduleOf.get(first) ?? "");
    if (node.kind === "missing" && first !== null && firstDistrict !== undefined) {
      const d = districts[firstDistrict];
      const p = pos.get(first)!;
      let angle = Math.hypot(p.x - d.x, p.y - d.y) < 1 ? unitHash(node.id) * TAU : Math.atan2(p.y - d.y, p.x - d.x);
      const m = missingAt.get(firstDistrict) ?? 0;
      angle += MISSING_TURN * m;
      missingAt.set(firstDistrict, m + 1);
      // The top of the rim is where the canvas writes the district's name.
      if (Math.sin(angle) > 0.45) angle = Math.cos(angle) < 0 ? 0.86 * Math.PI : 0.14 * Math.PI;
      pos.set(node.id, at(d, d.r + MISSING_BEYOND_RIM, angle));
      continue;
    }
    let mx = 0;
    let my = 0;
    for (const p of placed) {
      mx += p.x;
      my += p.y;
    }
    if (placed.length > 0) {
      mx /= placed.length;
      my /= placed.length;
    }
    const angle =
      placed.length > 0 && Math.hypot(mx, my) > 1
        ? Math.atan2(my, mx) + (unitHash(node.id) - 0.5) * 0.5
        : unitHash(node.id) * TAU;
    const ring = picture + RING_BEYOND_PICTURE;
    pos.set(node.id, { x: ring * Math.cos(angle), y: ring * Math.sin(angle) });
  }
  return { pos, districts };
}

function at(centre: Point, distance: number, angle: number): Point {
  return { x: centre.x + distance * Math.cos(angle), y: centre.y + distance * Math.sin(angle) };
}

function relax(districts: MapDistrict[], links: readonly Link[]): void {
  const rounds = relaxationIterations(districts.length);
  const n = districts.length;
  const xs = Float64Array.from(districts, (d) => d.x);
  const ys = Float64Array.from(districts, (d) => d.y);
  const rs = Float64Array.from(districts, (d) => d.r);
  const names = districts.map((d) => d.name);
  const grid = n > PAIRWISE_UP_TO ? new OverlapGrid(xs, ys, rs) : undefined;
  for (let k = 0; k < rounds; k++) {
    const cooling = 1 - k / rounds;
    for (const link of links) {
      const a = link.a;
      const b = link.b;
      const dx = xs[b] - xs[a];
      const dy = ys[b] - ys[a];
      const d = Math.sqrt(dx * dx + dy * dy) || 1;
      const span = rs[a] + rs[b] + GAP;
      const f = ((d - span) / d) * Math.min(0.08, 0.02 * link.weight) * cooling;
      xs[a] += f * dx;
      ys[a] += f * dy;
      xs[b] -= f * dx;
      ys[b] -= f * dy;
    }
    const pull = 1 - 0.012 * cooling;
    for (let i = 0; i < n; i++) {
      xs[i] *= pull;
      ys[i] *= pull;
    }
    separateDistricts(xs, ys, rs, names, grid);
  }
  for (let i = 0; i < n; i++) {
    districts[i].x = xs[i];
    districts[i].y = ys[i];
  }
}

/**
 * One overlap sweep: for every pair of districts i < j, in that order, whose
 * circles (i's grown by the gap) overlap at that moment, each moves half of
 * the shortfall away from the other. The outcome is exactly that of the plain
 * double loop over all pairs; the grid only skips pairs that cannot overlap.
 * In i's turn only i and the districts already pushed by it move, so the
 * districts that may still meet i are known from i's place when they were
 * gathered, as long as i has not strayed further than the margin since.
 */
export function separateDistricts(xs: Float64Array, ys: Float64Array, rs: Float64Array, names: readonly string[], grid?: OverlapGrid): void {
  const n = xs.length;
  if (n <= PAIRWISE_UP_TO) {
    for (let i = 0; i < n; i++) for (let j = i + 1; j < n; j++) pushApart(xs, ys, rs, names, i, j);
    return;
  }
  const margin = GAP / 2;
  grid ??= new OverlapGrid(xs, ys, rs);
  grid.refresh();
  for (let i = 0; i < n; i++) {
    const reach = rs[i] + GAP + margin;
    let after = i;
    let gatheredX = xs[i];
    let gatheredY = ys[i];
    let count = grid.near(xs[i], ys[i], reach, after);
    for (let c = 0; c < count; c++) {
      const j = grid.found[c];
      if (j <= after || !pushApart(xs, ys, rs, names, i, j)) continue;
      grid.moved(j);
      after = j;
      if (!(Math.abs(xs[i] - gatheredX) <= margin && Math.abs(ys[i] - gatheredY) <= margin)) {
        gatheredX = xs[i];
        gatheredY = ys[i];
        count = grid.near(xs[i], ys[i], reach, after);
        c = -1;
      }
    }
  }
}

/**
 * When the circles of districts i and j (i's grown by the gap) overlap, moves
 * each half of the shortfall away from the other and answers true. Centres
 * closer than 0.01 part along a direction hashed from the two names.
 */
export function pushApart(xs: Float64Array, ys: Float64Array, rs: Float64Array, names: readonly string[], i: number, j: number): boolean {
  let dx = xs[j] - xs[i];
  let dy = ys[j] - ys[i];
  const span = rs[i] + GAP + rs[j];
  // The squared distance spares a root for the many pairs apart.
  const squared = dx * dx + dy * dy;
  if (squared >= span * span) return false;
  let d = Math.sqrt(squared);
  if (d < 0.01) {
    dx = unitHash(names[i] + names[j]) - 0.5;
    dy = unitHash(names[j] + names[i]) - 0.5;
    d = Math.sqrt(dx * dx + dy * dy) || 1;
  }
  const push = (span - d) / (2 * d);
  xs[i] -= dx * push;
  ys[i] -= dy * push;
  xs[j] += dx * push;
  ys[j] += dy * push;
  return true;
}

/** Up to this many districts, comparing every pair costs less than keeping the grid. */
const PAIRWISE_UP_TO = 150;
/** A box a district covers at most in cells per side before it is kept out of the grid. */
const MAX_CELLS = 8;
/** Slack around a looked-up box, far above any rounding of the coordinates. */
const SLACK = 1;

/**
 * A spatial hash of the districts' bounding boxes. Cells that share a bucket
 * and the few districts too wide for the grid only add candidates, which the
 * caller tests exactly, so a look-up never misses a district whose circle
 * reaches the box.
 */
class OverlapGrid {
  readonly cell: number;
  private readonly mask: number;
  private readonly buckets: number[][];
  private readonly wide: number[] = [];
  private readonly isWide: Uint8Array;
  private readonly placed: Uint8Array;
  private readonly box: Int32Array;
  private readonly seen: Float64Array;
  /** What the last look-up found, ascending, up to the count it returned. */
  readonly found: Int32Array;
  private stamp = 0;

  constructor(
    private readonly xs: Float64Array,
    private readonly ys: Float64Array,
    private readonly rs: Float64Array,
  ) {
    const n = xs.length;
    const sorted = Float64Array.from(rs).sort();
    this.cell = 2 * (n > 0 ? sorted[n >> 1] : U) + GAP;
    let size = 16;
    while (size < 4 * n) size *= 2;
    this.mask = size - 1;
    this.buckets = Array.from({ length: size }, () => []);
    this.isWide = new Uint8Array(n);
    this.placed = new Uint8Array(n);
    this.box = new Int32Array(4 * n);
    this.seen = new Float64Array(n);
    this.found = new Int32Array(n);
  }

  /** Brings every district's entry up to date. */
  refresh(): void {
    for (let k = 0; k < this.xs.length; k++) this.moved(k);
  }

  /**
   * The districts past `after`, in ascending order, that may reach the box of
   * half-side `reach` around (x, y): all that do, and perhaps a few more.
   */
  near(x: number, y: number, reach: number, after: number): number {
    const r = reach + SLACK;
    const x0 = Math.floor((x - r) / this.cell);
    const x1 = Math.floor((x + r) / this.cell);
    const y0 = Math.floor((y - r) / this.cell);
    const y1 = Math.floor((y + r) / this.cell);
    const found = this.found;
    if (!(x1 - x0 < MAX_CELLS && y1 - y0 < MAX_CELLS)) return this.allAfter(after);
    const seen = this.seen;
    const stamp = ++this.stamp;
    let count = 0;
    for (let cx = x0; cx <= x1; cx++)
      for (let cy = y0; cy <= y1; cy++) {
        const bucket = this.buckets[this.hash(cx, cy)];
        for (let t = 0; t < bucket.length; t++) {
          const k = bucket[t];
          if (k > after && seen[k] !== stamp) {
            seen[k] = stamp;
            found[count++] = k;
          }
        }
      }
    for (const k of this.wide)
      if (k > after && seen[k] !== stamp) {
        seen[k] = stamp;
        found[count++] = k;
      }
    // Few candidates: an insertion sort beats the library's.
    for (let a = 1; a < count; a++) {
      const k = found[a];
      let b = a - 1;
      for (; b >= 0 && found[b] > k; b--) found[b + 1] = found[b];
      found[b + 1] = k;
    }
    return count;
  }

  private allAfter(after: number): number {
    let count = 0;
    for (let k = after + 1; k < this.xs.length; k++) this.found[count++] = k;
    return count;
  }

  /** Brings district k's entry up to date after it moved. */
  moved(k: number): void {
    const b = 4 * k;
    const r = this.rs[k];
    const x0 = Math.floor((this.xs[k] - r) / this.cell);
    const y0 = Math.floor((this.ys[k] - r) / this.cell);
    if (this.placed[k] && !this.isWide[k] && x0 === this.box[b] && y0 === this.box[b + 2] && Math.floor((this.xs[k] + r) / this.cell) === this.box[b + 1] && Math.floor((this.ys[k] + r) / this.cell) === this.box[b + 3]) return;
    this.remove(k);
    this.place(k);
  }

  private remove(k: number): void {
    if (!this.placed[k]) return;
    this.placed[k] = 0;
    if (this.isWide[k]) {
      this.isWide[k] = 0;
      this.wide.splice(this.wide.indexOf(k), 1);
      return;
    }
    const b = 4 * k;
    for (let cx = this.box[b]; cx <= this.box[b + 1]; cx++)
      for (let cy = this.box[b + 2]; cy <= this.box[b + 3]; cy++) {
        const bucket = this.buckets[this.hash(cx, cy)];
        bucket[bucket.indexOf(k)] = bucket[bucket.length - 1];
        bucket.pop();
      }
  }

  private hash(cx: number, cy: number): number {
    return (Math.imul(cx, 73856093) ^ Math.imul(cy, 19349663)) & this.mask;
  }

  private place(k: number): void {
    const r = this.rs[k];
    const x0 = Math.floor((this.xs[k] - r) / this.cell);
    const x1 = Math.floor((this.xs[k] + r) / this.cell);
    const y0 = Math.floor((this.ys[k] - r) / this.cell);
    const y1 = Math.floor((this.ys[k] + r) / this.cell);
    this.placed[k] = 1;
    // Far-flung or huge districts (beyond 32-bit cells too) are offered to every look-up instead.
    if (!(x1 - x0 < MAX_CELLS && y1 - y0 < MAX_CELLS && Math.abs(x0) < 2 ** 30 && Math.abs(y0) < 2 ** 30)) {
      this.isWide[k] = 1;
      this.wide.push(k);
      return;
    }
    const b = 4 * k;
    this.box[b] = x0;
    this.box[b + 1] = x1;
    this.box[b + 2] = y0;
    this.box[b + 3] = y1;
    for (let cx = x0; cx <= x1; cx++) for (let cy = y0; cy <= y1; cy++) this.buckets[this.hash(cx, cy)].push(k);
  }
}
