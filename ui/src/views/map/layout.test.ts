import { describe, expect, it } from "vitest";
import { layoutMap, pushApart, separateDistricts, unitHash, type LayoutInput } from "./layout";

const file = (id: string, module: string) => ({ id, kind: "file", module });
const pkg = (id: string) => ({ id, kind: "package", module: "" });
const missing = (id: string) => ({ id, kind: "missing", module: "" });

function degreesOf(map: LayoutInput): Map<string, number> {
  const degrees = new Map<string, number>();
  for (const e of map.edges) {
    degrees.set(e.source, (degrees.get(e.source) ?? 0) + 1);
    degrees.set(e.target, (degrees.get(e.target) ?? 0) + 1);
  }
  return degrees;
}

const dist = (a: { x: number; y: number }, b: { x: number; y: number }) => Math.hypot(a.x - b.x, a.y - b.y);

const project: LayoutInput = {
  nodes: [
    file("app.ts", ""),
    missing("missing:./gone"),
    pkg("pkg:react"),
    file("src/a/one.ts", "src/a"),
    file("src/a/two.ts", "src/a"),
    file("src/a/three.ts", "src/a"),
    file("src/b/x.ts", "src/b"),
    file("src/b/y.ts", "src/b"),
    file("src/c/solo.ts", "src/c"),
  ],
  edges: [
    { source: "app.ts", target: "src/a/one.ts" },
    { source: "src/a/one.ts", target: "src/a/two.ts" },
    { source: "src/a/one.ts", target: "src/b/x.ts" },
    { source: "src/a/three.ts", target: "missing:./gone" },
    { source: "src/b/y.ts", target: "pkg:react" },
    { source: "src/c/solo.ts", target: "pkg:react" },
  ],
};

describe("unitHash", () => {
  it.each([
    ["", 2166136261 / 4294967295],
    ["a", 0xe40c292c / 4294967295],
    ["foobar", 0xbf9cf968 / 4294967295],
  ])("hashes %j with 32-bit FNV-1a", (text, expected) => {
    expect(unitHash(text)).toBeCloseTo(expected, 12);
  });
});

describe("layoutMap", () => {
  it("gives exactly the same picture for the same map, and leaves its inputs alone", () => {
    const copy = JSON.parse(JSON.stringify(project));
    const first = layoutMap(project, degreesOf(project));
    const second = layoutMap(project, degreesOf(project));
    expect([...second.pos]).toEqual([...first.pos]);
    expect(second.districts).toEqual(first.districts);
    expect(project).toEqual(copy);
    expect(first.pos.size).toBe(project.nodes.length);
  });

  it("makes one district per module in first-seen order, the empty module as (root)", () => {
    const { districts } = layoutMap(project, degreesOf(project));
    expect(districts.map((d) => [d.name, d.count])).toEqual([
      ["(root)", 1],
      ["src/a", 3],
      ["src/b", 2],
      ["src/c", 1],
    ]);
    expect(districts[0].r).toBeCloseTo(31.9, 9);
    expect(districts[1].r).toBeCloseTo(58 * Math.sqrt(3) + 34.8, 9);
  });

  it("places files by district size: on the centre, opposite, or best-connected first on the spiral", () => {
    const { pos, districts } = layoutMap(project, degreesOf(project));
    const [root, a, b, c] = districts;
    expect(dist(pos.get("app.ts")!, root)).toBeLessThan(1e-9);
    expect(dist(pos.get("src/c/solo.ts")!, c)).toBeLessThan(1e-9);
    const x = pos.get("src/b/x.ts")!;
    const y = pos.get("src/b/y.ts")!;
    expect(dist(x, b)).toBeCloseTo(35.96, 9);
    expect(dist(y, b)).toBeCloseTo(35.96, 9);
    expect(dist(x, y)).toBeCloseTo(2 * 35.96, 9);
    // one.ts has the highest degree (3), then three.ts and two.ts tie at 1 and go by id.
    expect(dist(pos.get("src/a/one.ts")!, a)).toBeCloseTo(58 * Math.sqrt(0.3), 9);
    expect(dist(pos.get("src/a/three.ts")!, a)).toBeCloseTo(58 * Math.sqrt(1.3), 9);
    expect(dist(pos.get("src/a/two.ts")!, a)).toBeCloseTo(58 * Math.sqrt(2.3), 9);
    const angle = Math.atan2(x.y - b.y, x.x - b.x);
    const start = unitHash("src/bt") * 2 * Math.PI;
    expect(Math.cos(angle - start)).toBeCloseTo(1, 9);
  });

  it("puts packages on the ring beyond the picture and missing modules beyond their district's rim", () => {
    const { pos, districts } = layoutMap(project, degreesOf(project));
    const picture = Math.max(116, ...districts.map((d) => Math.hypot(d.x, d.y) + d.r));
    expect(Math.hypot(pos.get("pkg:react")!.x, pos.get("pkg:react")!.y)).toBeCloseTo(picture + 92.8, 9);
    const a = districts[1];
    const gone = pos.get("missing:./gone")!;
    expect(dist(gone, a)).toBeCloseTo(a.r + 43.5, 9);
    expect(Math.sin(Math.atan2(gone.y - a.y, gone.x - a.x))).toBeLessThanOrEqual(0.45 + 1e-12);
  });

  it("without files puts every other node on the smallest ring at its hashed angle", () => {
    const map: LayoutInput = { nodes: [pkg("pkg:lodash"), missing("missing:x")], edges: [] };
    const { pos, districts } = layoutMap(map, new Map());
    expect(districts).toEqual([]);
    for (const id of ["pkg:lodash", "missing:x"]) {
      const angle = unitHash(id) * 2 * Math.PI;
      expect(pos.get(id)!.x).toBeCloseTo(208.8 * Math.cos(angle), 9);
      expect(pos.get(id)!.y).toBeCloseTo(208.8 * Math.sin(angle), 9);
    }
  });

  it("fans the missing modules of one importer apart, never onto the top of the rim", () => {
    const nodes = [file("m/a.ts", "m"), file("m/b.ts", "m"), ...[1, 2, 3, 4].map((i) => missing(`missing:${i}`))];
    const edges = [1, 2, 3, 4].map((i) => ({ source: "m/a.ts", target: `missing:${i}` }));
    const map = { nodes, edges };
    const { pos, districts } = layoutMap(map, degreesOf(map));
    const d = districts[0];
    const a = pos.get("m/a.ts")!;
    const base = Math.atan2(a.y - d.y, a.x - d.x);
    [1, 2, 3, 4].forEach((i, m) => {
      const p = pos.get(`missing:${i}`)!;
      expect(dist(p, d)).toBeCloseTo(d.r + 43.5, 9);
      let want = base + 0.35 * m;
      if (Math.sin(want) > 0.45) want = Math.cos(want) < 0 ? 0.86 * Math.PI : 0.14 * Math.PI;
      expect(p.x).toBeCloseTo(d.x + (d.r + 43.5) * Math.cos(want), 9);
      expect(p.y).toBeCloseTo(d.y + (d.r + 43.5) * Math.sin(want), 9);
    });
  });

  it("pushes districts that would overlap apart, even when they start on one spot", () => {
    // Many single-file modules: after relaxation no two districts overlap by much.
    const nodes = Array.from({ length: 30 }, (_, i) => file(`d${i}/f.ts`, `d${i}`));
    const { districts } = layoutMap({ nodes, edges: [] }, new Map());
    for (let i = 0; i < districts.length; i++)
      for (let j = i + 1; j < districts.length; j++) {
        const a = districts[i];
        const b = districts[j];
        expect(dist(a, b)).toBeGreaterThan(a.r + b.r);
      }
  });
});

// The overlap sweep as the plain double loop over every pair.
function separateEveryPair(xs: Float64Array, ys: Float64Array, rs: Float64Array, names: readonly string[]): void {
  for (let i = 0; i < xs.length; i++) for (let j = i + 1; j < xs.length; j++) pushApart(xs, ys, rs, names, i, j);
}

describe("separateDistricts", () => {
  // Districts at hashed places: `spread` is the side of the square they start in.
  function arrangement(seed: string, n: number, spread: number, radius: (k: number) => number) {
    const h = (k: number, axis: string) => unitHash(`${seed}${axis}${k}`);
    const names = Array.from({ length: n }, (_, k) => `${seed}/${k}`);
    return {
      names,
      xs: Float64Array.from(names, (_, k) => (h(k, "x") - 0.5) * spread),
      ys: Float64Array.from(names, (_, k) => (h(k, "y") - 0.5) * spread),
      rs: Float64Array.from(names, (_, k) => radius(k)),
    };
  }
  const small = (seed: string) => (k: number) => 31.9 + 200 * unitHash(`${seed}r${k}`);

  it.each([
    ["sparse", 300, 40000, small("sparse")],
    ["crowded", 300, 3000, small("crowded")],
    ["all on one spot", 200, 0, small("spot")],
    ["a few huge among many small", 250, 6000, (k: number) => (k % 40 === 0 ? 2500 : 31.9 + 60 * unitHash(`mix${k}`))],
    ["one size, packed", 400, 2500, () => 164.7],
    ["far from the origin", 200, 1e9, small("far")],
    ["too few for the grid", 40, 2000, small("few")],
  ])("moves every district exactly as the plain pairwise sweep: %s", (seed, n, spread, radius) => {
    const mine = arrangement(seed, n, spread, radius);
    const plain = arrangement(seed, n, spread, radius);
    for (let round = 0; round < 6; round++) {
      separateDistricts(mine.xs, mine.ys, mine.rs, mine.names);
      separateEveryPair(plain.xs, plain.ys, plain.rs, plain.names);
      expect([...mine.xs]).toEqual([...plain.xs]);
      expect([...mine.ys]).toEqual([...plain.ys]);
    }
  });

  it("leaves a crowded map's layout where the pairwise relaxation put it", () => {
    // Positions recorded from the relaxation that compared every pair each round.
    const nodes: { id: string; kind: string; module: string }[] = [];
    const edges: { source: string; target: string }[] = [];
    for (let d = 0; d < 160; d++) {
      const files = d % 37 === 0 ? 400 : 1 + Math.floor(unitHash(`size${d}`) * 40);
      for (let f = 0; f < files; f++) nodes.push(file(`m${d}/f${f}.ts`, `m${d}`));
      edges.push({ source: `m${d}/f0.ts`, target: `m${(d + 1) % 160}/f0.ts` });
      edges.push({ source: `m${d}/f0.ts`, target: `m${Math.floor(unitHash(`link${d}`) * 160)}/f0.ts` });
    }
    nodes.sort((a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
    const map = { nodes, edges };
    const { districts } = layoutMap(map, degreesOf(map));
    expect([0, 37, 74, 159].map((i) => [districts[i].name, districts[i].x, districts[i].y])).toEqual([
      ["m0", -3303.2826403145787, -1499.5573629525857],
      ["m131", 3220.4802319100654, -272.45023956029036],
      ["m21", 1464.6349038167682, 2741.1881345455877],
      ["m99", -224.83674429422203, 3509.7300480470135],
    ]);
  });
});
