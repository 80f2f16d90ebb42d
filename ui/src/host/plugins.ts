// The host operations the page may use besides the core's commands.
import { hostCall } from "./bridge";

export const appVersion = () => hostCall("plugin:app|version") as Promise<string>;
export const pickFolder = () =>
  hostCall("plugin:dialog|open", {
    options: { directory: true, multiple: false, title: "Open project folder" },
  }) as Promise<string | null>;
export const openUrl = (url: string) => hostCall("plugin:opener|open_url", { url }) as Promise<null>;
export const writeClipboard = (text: string) =>
  hostCall("plugin:clipboard-manager|write_text", { text }) as Promise<null>;
export const readClipboard = () => hostCall("plugin:clipboard-manager|read_text") as Promise<string>;
export const minimizeWindow = () => hostCall("plugin:window|minimize", { label: "main" });
export const toggleMaximizeWindow = () => hostCall("plugin:window|toggle_maximize", { label: "main" });
export const closeWindow = () => hostCall("plugin:window|close", { label: "main" });
export const startDragging = () => hostCall("plugin:window|start_dragging", { label: "main" });
