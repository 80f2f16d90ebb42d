// Monogram colours of the agents; anything else gets the shell row.
export type Tone = { bg: string; fg: string };

export const agentTones: Readonly<Record<string, Tone>> = {
  claude: { bg: "#f6e6d8", fg: "#9a4a1f" },
  codex: { bg: "#e9e6de", fg: "#33312c" },
  gemini: { bg: "#e1e8f5", fg: "#2f5e9e" },
  kimi: { bg: "#ece4f3", fg: "#6b3f8a" },
  opencode: { bg: "#dfece4", fg: "#1e6b4f" },
  hermes: { bg: "#f3ebd3", fg: "#8a5a12" },
  aider: { bg: "#e9e6df", fg: "#57534a" },
  shell: { bg: "#ece8dd", fg: "#57534a" },
};

export function toneFor(id: string): Tone {
  return Object.hasOwn(agentTones, id) ? agentTones[id] : agentTones.shell;
}
