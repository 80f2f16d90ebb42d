// Records of the machine, agent and shell commands, as typed beside their wrappers.
export type { AgentInfo, GpuInfo, MachineReport, ShellInfo, StorageInfo, ToolInfo } from "./commands";
