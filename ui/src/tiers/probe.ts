// What the page measures about the PC from inside the web view.
import { gpuNameFromRenderer, isSoftwareRenderer, nearestRefreshRate, type MachineProbe } from "./tiers";

/** The display's refresh rate from animation-frame intervals; 60 when frames stop coming. */
export function measureRefreshRate(samples = 40): Promise<number> {
  return new Promise((resolve) => {
    let done = false;
    const finish = (hz: number) => {
      if (done) return;
      done = true;
      resolve(hz);
    };
    const timer = setTimeout(() => finish(60), 1500);
    const intervals: number[] = [];
    let last: number | null = null;
    const frame = (stamp: number) => {
      if (done) return;
      if (last !== null) intervals.push(stamp - last);
      last = stamp;
      if (intervals.length >= samples) {
        clearTimeout(timer);
        intervals.sort((a, b) => a - b);
        finish(nearestRefreshRate(1000 / intervals[Math.floor(samples / 2)]));
        return;
      }
      requestAnimationFrame(frame);
    };
    if (typeof requestAnimationFrame === "function") requestAnimationFrame(frame);
  });
}

export function probeWebGl(): { webgl2: boolean; renderer: string | null } {
  try {
    const canvas = document.createElement("canvas");
    const gl = canvas.getContext("webgl2") as WebGL2RenderingContext | null;
    if (!gl) return { webgl2: false, renderer: null };
    const info = gl.getExtension("WEBGL_debug_renderer_info");
    const renderer = info ? (gl.getParameter(info.UNMASKED_RENDERER_WEBGL) as string | null) : null;
    gl.getExtension("WEBGL_lose_context")?.loseContext();
    return { webgl2: true, renderer: typeof renderer === "string" ? renderer : null };
  } catch {
    return { webgl2: false, renderer: null };
  }
}

type BatteryManager = { charging: boolean; level: number };

async function readBattery(): Promise<MachineProbe["battery"]> {
  try {
    // This page engine offers no battery interface; one that does is honoured.
    const nav = navigator as Navigator & { getBattery?: () => Promise<BatteryManager> };
    if (typeof nav.getBattery !== "function") return null;
    const b = await nav.getBattery();
    if (b.charging && b.level === 1) return null;
    return { charging: b.charging, level: b.level };
  } catch {
    return null;
  }
}

export async function probeMachine(): Promise<MachineProbe> {
  const gl = probeWebGl();
  const battery = await readBattery();
  const refreshHz = await measureRefreshRate(40);
  const ratio = window.devicePixelRatio || 1;
  let reducedMotion: boolean;
  try {
    reducedMotion = window.matchMedia?.("(prefers-reduced-motion: reduce)").matches ?? false;
  } catch {
    reducedMotion = false;
  }
  return {
    webgl2: gl.webgl2,
    gpuRenderer: gpuNameFromRenderer(gl.renderer),
    softwareGpu: isSoftwareRenderer(gl.renderer),
    refreshHz,
    screen: { width: Math.round(window.screen.width * ratio), height: Math.round(window.screen.height * ratio), scale: ratio },
    battery,
    reducedMotion,
  };
}
