// The web view application host: one GTK window, with no system title bar,
// holding a WebKit view that loads the embedded page from the app's own URI scheme, carries
// the page's calls to the dispatcher and posts channel envelopes back.
#pragma once

#include <functional>

#include "framework/dispatch.h"
#include "host/assets.h"

namespace qv {

struct HostOptions {
  // Started by WebKitWebDriver: allow automation and hand it our view.
  bool automation = false;
  // No graphics adapter to draw with (OpenGL would be emulated on the
  // processor): the page is then drawn without accelerated compositing,
  // which would otherwise redraw the whole window through the emulation
  // for every blink of a caret.
  bool software_rendering = false;
  // Runs once on the main thread after the window exists.
  std::function<void()> on_setup;
};

// Runs the GTK main loop until the window closes; returns the exit code.
int run_host(int argc, char** argv, Dispatcher& dispatcher, const AssetTable& assets,
             const HostOptions& options);

}  // namespace qv
