// The web process of the window under test, found by the display it was
// started on, and what /proc tells of it.
import fs from "node:fs";

export function webProcess() {
  const mark = `DISPLAY=${process.env.DISPLAY}\0`;
  for (const pid of fs.readdirSync("/proc").filter((d) => /^\d+$/.test(d))) {
    try {
      if (!fs.readFileSync(`/proc/${pid}/comm`, "utf8").startsWith("WebKitWebProces")) continue;
      if (fs.readFileSync(`/proc/${pid}/environ`, "latin1").includes(mark)) return Number(pid);
    } catch {
      // Gone meanwhile, or not ours to read.
    }
  }
  throw new Error("no web process found for this display");
}

// Clock ticks per second of /proc's CPU times (getconf CLK_TCK).
export const TICKS = 100;

// User and system clock ticks the process has used (utime + stime).
export function cpuTicks(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  return Number(fields[11]) + Number(fields[12]);
}

// The share of one core (in %) the process uses over the next `ms`.
export async function cpuShare(pid, ms) {
  const before = cpuTicks(pid);
  const started = Date.now();
  await new Promise((r) => setTimeout(r, ms));
  return ((cpuTicks(pid) - before) / TICKS / ((Date.now() - started) / 1000)) * 100;
}

// The machine's one-minute load average, printed beside figures.
export const loadAverage = () => fs.readFileSync("/proc/loadavg", "utf8").split(" ")[0];

// The process that started `pid` (the application, for its web process).
export function parentOf(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
  return Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
}

// Resident memory in MiB.
export function residentMiB(pid) {
  const line = fs.readFileSync(`/proc/${pid}/status`, "utf8").match(/^VmRSS:\s+(\d+) kB/m);
  return line ? Number(line[1]) / 1024 : NaN;
}

// Samples the resident memory every `ms` until stopped; answers the samples.
export function sampleMemory(pid, ms = 250) {
  const samples = [residentMiB(pid)];
  const timer = setInterval(() => samples.push(residentMiB(pid)), ms);
  return () => {
    clearInterval(timer);
    samples.push(residentMiB(pid));
    return samples;
  };
}

export const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};
