// Injected into the top frame of the app's own scheme only, in an isolated
// script world. Only this world can reach the core's message handler; the
// page talks to it through DOM events that carry JSON text, so no other
// frame (a previewed dev server, say) can call the core.
#pragma once

namespace qv {

inline constexpr const char* kBridgeWorld = "quorvallen-bridge";
inline constexpr const char* kBridgeHandler = "qvcore";
inline constexpr const char* kForeignHandler = "qv";

inline constexpr const char* kBridgeScript = R"JS((() => {
  const core = window.webkit.messageHandlers.qvcore;
  document.addEventListener("__qv_call", (event) => {
    const text = event.detail;
    if (typeof text !== "string") return;
    core.postMessage(text).then(
      (reply) => document.dispatchEvent(new CustomEvent("__qv_reply", { detail: reply })),
      () => {});
  });
})();)JS";

}  // namespace qv
