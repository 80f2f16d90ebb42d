// The map drawn with a WebGL renderer: one graph and one renderer for the
// canvas's whole life, brought up to date with every new map.
import { useEffect, useLayoutEffect, useRef } from "react";
import Graph from "graphology";
import Sigma from "sigma";
import { NodeCircleProgram, EdgeLineProgram } from "sigma/rendering";
import type { Settings } from "sigma/settings";
import { createNodeBorderProgram } from "@sigma/node-border";
import EdgeCurveProgram from "@sigma/edge-curve";
import {
  districtsToDraw,
  drawsAlike,
  FALLBACK_THEME,
  frameShown,
  passesFilter,
  readTheme,
  reduceEdge,
  reduceNode,
  rgbaOf,
  shouldRefit,
  syncGraph,
  type EdgeAttributes,
  type MapGraph,
  type MapTheme,
  type NodeAttributes,
} from "./canvasModel";
import { drawOnlyAtRest, glide } from "./cameraMotion";
import { ROOT_DISTRICT, type MapDistrict } from "./layout";
import type { MapFilter, ShownMap } from "./types";

export type MapCanvasProps = {
  graph: ShownMap;
  filter: MapFilter;
  selected: string | null;
  compact?: boolean;
  /** Low tier: the camera jumps instead of gliding and only the labels that must show are drawn. */
  calm?: boolean;
  onSelect: (id: string | null) => void;
};

type Live = {
  graph: MapGraph;
  renderer: Sigma<NodeAttributes, EdgeAttributes>;
  theme: MapTheme;
  districts: MapDistrict[];
  hovered: string | null;
  fitted: boolean;
  drawn: ShownMap | null;
  drawnCompact: boolean | null;
  /** Grows with every change of the graph's nodes. */
  version: number;
};

type LabelData = { x: number; y: number; size: number; label: string | null; labelColor?: string };

/** Room kept around the map's edge, in pixels. */
const stagePadding = (compact: boolean) => (compact ? 30 : 64);

/** Moves the camera to frame the nodes the filter shows (all of them at the start): hidden packages take no room. */
function frameShownNodes(state: Live, filter: MapFilter, compact: boolean, duration: number) {
  const { renderer, graph } = state;
  const points: { x: number; y: number }[] = [];
  graph.forEachNode((id, attributes) => {
    if (!passesFilter(attributes, filter)) return;
    const shown = renderer.getNodeDisplayData(id);
    if (shown) points.push({ x: shown.x, y: shown.y });
  });
  const camera = renderer.getCamera();
  const frame = frameShown(points, (p) => renderer.framedGraphToViewport(p), camera.getState().ratio, renderer.getDimensions(), stagePadding(compact));
  void camera.animate(frame ?? { x: 0.5, y: 0.5, ratio: 1, angle: 0 }, glide(duration));
}

function drawLabel(theme: MapTheme, size: number) {
  return (ctx: CanvasRenderingContext2D, data: LabelData) => {
    if (!data.label) return;
    ctx.font = `400 ${size}px ${theme.font}`;
    const x = data.x + data.size + 5;
    const y = data.y + size / 3;
    ctx.lineJoin = "round";
    ctx.lineWidth = 3.5;
    ctx.strokeStyle = theme.base;
    ctx.strokeText(data.label, x, y);
    ctx.fillStyle = data.labelColor || theme.ink2;
    ctx.fillText(data.label, x, y);
  };
}

function drawHoverCard(theme: MapTheme) {
  return (ctx: CanvasRenderingContext2D, data: LabelData) => {
    if (!data.label) return;
    ctx.font = `500 11px ${theme.font}`;
    const width = ctx.measureText(data.label).width + 18;
    const x = data.x + data.size + 7;
    const y = data.y - 12;
    ctx.save();
    ctx.shadowColor = "rgba(28,27,24,0.16)";
    ctx.shadowBlur = 14;
    ctx.shadowOffsetY = 4;
    ctx.fillStyle = theme.paper;
    ctx.beginPath();
    ctx.roundRect(x, y, width, 24, 6);
    ctx.fill();
    ctx.restore();
    ctx.lineWidth = 1;
    ctx.strokeStyle = theme.line;
    ctx.beginPath();
    ctx.roundRect(x, y, width, 24, 6);
    ctx.stroke();
    ctx.fillStyle = theme.ink;
    ctx.fillText(data.label, x + 9, data.y + 4);
  };
}

/**
 * WebKitGTK (seen under Xvfb with software GL) never shows a WebGL canvas whose
 * drawing buffer is neither antialiased nor preserved, which is what the
 * renderer asks for; its contexts, all made while it is constructed, get a
 * preserved buffer instead (cheaper here than antialiasing in software).
 */
function withShownWebGL<T>(make: () => T): T {
  const proto = HTMLCanvasElement.prototype;
  const original = proto.getContext;
  const patched = function (this: HTMLCanvasElement, kind: string, options?: Record<string, unknown>) {
    const own = kind.includes("webgl") ? { ...options, preserveDrawingBuffer: true } : options;
    return original.call(this, kind, own);
  };
  proto.getContext = patched as typeof original;
  try {
    return make();
  } finally {
    proto.getContext = original;
  }
}

/** Glides the camera to the node, when the graph has it. */
function centreOn(state: Live, selected: string | null, calm: boolean) {
  if (selected === null || !state.graph.hasNode(selected)) return;
  const shown = state.renderer.getNodeDisplayData(selected);
  if (shown) void state.renderer.getCamera().animate({ x: shown.x, y: shown.y }, glide(calm ? 0 : 350));
}

function cssVariable(name: string): string {
  return getComputedStyle(document.documentElement).getPropertyValue(name);
}

export function MapCanvas({ graph: map, filter, selected, compact = false, calm = false, onSelect }: MapCanvasProps) {
  const container = useRef<HTMLDivElement>(null);
  const live = useRef<Live | null>(null);
  // The renderer's callbacks read these, so they always act on the current ones.
  const current = useRef({ filter, selected, onSelect, calm });
  useLayoutEffect(() => {
    current.current = { filter, selected, onSelect, calm };
  });

  useEffect(() => {
    const element = container.current;
    if (!element) return;
    const theme = typeof document === "undefined" ? FALLBACK_THEME : readTheme(cssVariable);
    const graph: MapGraph = new Graph({ type: "directed", multi: false });
    const labelSize = compact ? 9.5 : 10.5;
    const partial: Omit<Live, "renderer"> = { graph, theme, districts: [], hovered: null, fitted: false, drawn: null, drawnCompact: null, version: 0 };
    const focus = () => ({ hovered: partial.hovered, selected: current.current.selected, filter: current.current.filter });
    const settings: Partial<Settings<NodeAttributes, EdgeAttributes>> = {
      labelFont: theme.font,
      labelSize,
      labelWeight: "400",
      labelColor: { attribute: "labelColor", color: theme.ink2 },
      // Low tier: only the labels that must show.
      labelRenderedSizeThreshold: current.current.calm ? Infinity : compact ? 8 : 5,
      labelDensity: 1,
      labelGridCellSize: 130,
      defaultEdgeType: "curved",
      zIndex: true,
      stagePadding: stagePadding(compact),
      // The panel may be laid out at no size for a moment; the size watcher resizes it.
      allowInvalidContainer: true,
      minCameraRatio: 0.05,
      maxCameraRatio: 8,
      defaultDrawNodeLabel: drawLabel(theme, labelSize),
      defaultDrawNodeHover: drawHoverCard(theme),
      nodeReducer: (id, data) => reduceNode(graph, theme, focus(), id, data),
      edgeReducer: (id, data) => reduceEdge(graph, theme, focus(), id, data),
      nodeProgramClasses: {
        circle: NodeCircleProgram,
        border: createNodeBorderProgram({
          borders: [
            { size: { value: 0.3 }, color: { attribute: "borderColor" } },
            { size: { fill: true }, color: { attribute: "color" } },
          ],
        }),
      },
      edgeProgramClasses: { curved: EdgeCurveProgram, line: EdgeLineProgram },
    };
    const renderer = withShownWebGL(() => new Sigma<NodeAttributes, EdgeAttributes>(graph, element, settings as Partial<Settings>));
    const state: Live = Object.assign(partial, { renderer });
    live.current = state;

    const layer = renderer.createCanvas("districts", { beforeLayer: "edges" });
    // The modules and broken files that pass the filter, gathered again only
    // when the graph or the filter changed, not for every drawing.
    let files: { version: number; filter: MapFilter; modules: Set<string>; broken: NodeAttributes[] } | null = null;
    const visibleFiles = () => {
      const filter = current.current.filter;
      if (files?.version === state.version && files.filter === filter) return files;
      const modules = new Set<string>();
      const broken: NodeAttributes[] = [];
      graph.forEachNode((_, a) => {
        if (a.kind !== "file" || !passesFilter(a, filter)) return;
        modules.add(a.module === "" ? ROOT_DISTRICT : a.module);
        if (a.status === "broken") broken.push(a);
      });
      files = { version: state.version, filter, modules, broken };
      return files;
    };
    const drawDistricts = () => {
      const { width, height } = renderer.getDimensions();
      const ratio = window.devicePixelRatio || 1;
      const w = Math.round(width * ratio);
      const h = Math.round(height * ratio);
      if (layer.width !== w || layer.height !== h) {
        layer.width = w;
        layer.height = h;
        layer.style.width = `${width}px`;
        layer.style.height = `${height}px`;
      }
      const ctx = layer.getContext("2d");
      if (!ctx) return;
      ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
      ctx.clearRect(0, 0, width, height);
      const { modules, broken } = visibleFiles();
      const halos = broken.map((a) => {
        const p = renderer.graphToViewport(a);
        return { x: p.x, y: p.y, r: renderer.scaleSize(a.size) + 7 };
      });
      const shown = districtsToDraw(state.districts, modules, (p) => renderer.graphToViewport(p), width, height);
      for (const d of shown) {
        ctx.beginPath();
        ctx.arc(d.x, d.y, d.r, 0, 2 * Math.PI);
        ctx.fillStyle = theme.block;
        ctx.fill();
        ctx.lineWidth = 1;
        ctx.strokeStyle = theme.line;
        ctx.stroke();
      }
      ctx.font = `italic ${compact ? 11.5 : 13}px ${theme.display}`;
      ctx.textAlign = "center";
      for (const d of shown) {
        if (d.r < 26) continue;
        const y = d.y - d.r - 7;
        ctx.lineJoin = "round";
        ctx.lineWidth = 4;
        ctx.strokeStyle = theme.base;
        ctx.strokeText(d.name, d.x, y);
        ctx.fillStyle = theme.muted;
        ctx.fillText(d.name, d.x, y);
      }
      for (const h of halos) {
        ctx.beginPath();
        ctx.arc(h.x, h.y, h.r, 0, 2 * Math.PI);
        ctx.fillStyle = rgbaOf(theme.broken, 0.12);
        ctx.fill();
        ctx.lineWidth = 1;
        ctx.strokeStyle = rgbaOf(theme.broken, 0.4);
        ctx.stroke();
      }
    };
    renderer.on("afterRender", drawDistricts);
    const stopMotion = drawOnlyAtRest(renderer);
    renderer.on("enterNode", ({ node }) => {
      state.hovered = node;
      element.style.cursor = "pointer";
      renderer.refresh({ skipIndexation: true });
    });
    renderer.on("leaveNode", () => {
      state.hovered = null;
      element.style.cursor = "";
      renderer.refresh({ skipIndexation: true });
    });
    renderer.on("clickNode", ({ node }) => current.current.onSelect(node));
    renderer.on("clickStage", () => current.current.onSelect(null));

    let width = element.clientWidth;
    let height = element.clientHeight;
    const watcher = new ResizeObserver(() => {
      if (element.clientWidth === width && element.clientHeight === height) return;
      width = element.clientWidth;
      height = element.clientHeight;
      renderer.resize();
      renderer.refresh();
    });
    watcher.observe(element);
    return () => {
      watcher.disconnect();
      stopMotion();
      renderer.kill();
      live.current = null;
    };
    // The form is fixed for the canvas's life: a new form is a new canvas.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // A new map (or a new marking of it) is merged in; one that draws the same is
  // skipped. A big map takes seconds to merge and draw, so the merge waits for
  // the next frame: input that came meanwhile (leaving the view) is handled
  // first, and a canvas that goes before its turn never does the work.
  // A selection made with the map (a view opened on a node) is centred once
  // the map holds it, as when both were handled at once.
  const centreAfterMerge = useRef(false);
  const pendingMerge = useRef<object | null>(null);
  useEffect(() => {
    const state = live.current;
    if (!state) return;
    if (state.drawnCompact === compact && drawsAlike(state.drawn, map)) return;
    const merge = () => {
      pendingMerge.current = null;
      const { districts, kept } = syncGraph(state.graph, map, state.theme, compact);
      state.districts = districts;
      state.version++;
      state.drawn = map;
      state.drawnCompact = compact;
      if (state.hovered !== null && !state.graph.hasNode(state.hovered)) state.hovered = null;
      state.renderer.refresh();
      if (shouldRefit(state.fitted, state.graph.order, kept)) {
        state.fitted = true;
        frameShownNodes(state, current.current.filter, compact, kept === 0 || current.current.calm ? 0 : 300);
      }
      if (centreAfterMerge.current) {
        centreAfterMerge.current = false;
        centreOn(state, current.current.selected, current.current.calm);
      }
    };
    // A timer alone may run before input that is already waiting.
    const pending = { frame: 0, timer: undefined as ReturnType<typeof setTimeout> | undefined };
    pending.frame = requestAnimationFrame(() => {
      pending.timer = setTimeout(merge, 0);
    });
    pendingMerge.current = pending;
    return () => {
      cancelAnimationFrame(pending.frame);
      clearTimeout(pending.timer);
      if (pendingMerge.current === pending) pendingMerge.current = null;
    };
  }, [map, compact]);

  useEffect(() => {
    live.current?.renderer.refresh({ skipIndexation: true });
  }, [filter]);

  useEffect(() => {
    const state = live.current;
    if (!state) return;
    state.renderer.refresh({ skipIndexation: true });
    // A node the merge on its way brings is centred after it.
    centreAfterMerge.current = pendingMerge.current !== null && selected !== null && !state.graph.hasNode(selected);
    centreOn(state, selected, current.current.calm);
  }, [selected]);

  const camera = () => live.current?.renderer.getCamera();
  const move = (ms: number) => (calm ? 0 : ms);
  return (
    <div className="nmap">
      <div className="nmap-canvas" ref={container} data-testid="map-canvas" />
      <div className="nmap-zoom">
        <button type="button" aria-label="Zoom in" title="Zoom in" onClick={() => void camera()?.animatedZoom({ factor: 1.5, ...glide(move(200)) })}>
          +
        </button>
        <button type="button" aria-label="Zoom out" title="Zoom out" onClick={() => void camera()?.animatedUnzoom({ factor: 1.5, ...glide(move(200)) })}>
          −
        </button>
        <button
          type="button"
          aria-label="Fit to screen"
          title="Fit to screen"
          onClick={() => live.current && frameShownNodes(live.current, filter, compact, move(250))}
        >
          <FitIcon />
        </button>
      </div>
      {compact && (
        <div className="nmap-legend" aria-label="Legend" role="group">
          <span>
            <i className="dot dot-broken" />
            Broken
          </span>
          <span>
            <i className="dot dot-risk" />
            Risk
          </span>
          <span>
            <i className="dot dot-ok" />
            Verified
          </span>
          <span>
            <i className="dot dot-unknown" />
            Unchecked
          </span>
        </div>
      )}
    </div>
  );
}

function FitIcon() {
  return (
    <svg width="13" height="13" viewBox="0 0 16 16" fill="none" stroke="currentColor" strokeWidth="1.6" aria-hidden="true">
      <path d="M2 6V2h4M10 2h4v4M14 10v4h-4M6 14H2v-4" />
    </svg>
  );
}
