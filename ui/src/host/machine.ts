// Records of the machine, agent and shell commands as the core answers them.
export type GpuInfo = { name: string; vramGb: number | null };
export type StorageInfo = { kind: "hdd" | "ssd" | "unknown"; totalGb: number; freeGb: number; mount: string };
export type ToolInfo = { name: string; version: string | null };

export type MachineReport = {
  os: string;
  arch: string;
  host: string | null;
  cpu: string;
  cpuMhz: number;
  logicalCores: number;
  physicalCores: number | null;
  totalMemoryGb: number;
  availableMemoryGb: number;
  gpus: GpuInfo[];
  storage: StorageInfo | null;
  tools: ToolInfo[];
  defaultShell: string;
  homeDir: string | null;
};

export type AgentInfo = {
  id: string;
  name: string;
  command: string;
  monogram: string;
  installed: boolean;
  path: string | null;
  install: string | null;
};

export type ShellInfo = { name: string; path: string };
