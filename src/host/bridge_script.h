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

// Run in the bridge world when the window is about to close: asks the page to
// finish what it still has to write (a save waiting out its delay). A page
// that has something to finish cancels the "__qv_closing" event and answers
// with "__qv_closed" once it is done; the promise settles then, or at once
// when nothing cancelled the event.
inline constexpr const char* kCloseScript = R"JS(
  return await new Promise((resolve) => {
    const done = () => resolve(true);
    document.addEventListener("__qv_closed", done, { once: true });
    if (document.dispatchEvent(new CustomEvent("__qv_closing", { cancelable: true }))) {
      document.removeEventListener("__qv_closed", done);
      resolve(false);
    }
  });)JS";

// Run in the bridge world when the window manager asks the window to close
// (Alt+F4, its close button): a page with unsaved text cancels the
// "__qv_close_asked" event and asks the user itself, closing through the
// page's own Close if the user says so. Answers true when the page asks.
inline constexpr const char* kCloseAskScript = R"JS(
  return !document.dispatchEvent(new CustomEvent("__qv_close_asked", { cancelable: true }));)JS";

}  // namespace qv
