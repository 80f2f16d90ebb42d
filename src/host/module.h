// The desktop window lives in a module of its own that only the desktop mode
// loads, so the other modes of the executable (the MCP server, started by
// agents for every session) start without mapping GTK and WebKit.
#pragma once

#include "framework/dispatch.h"
#include "host/host.h"

namespace qv {

// The module's file name, beside the executable or in ../lib/quorvallen.
inline constexpr const char* kDesktopModuleName = "quorvallen-desktop.so";

// The module's entry: runs the window until it closes, like run_host with
// the page built into the module.
inline constexpr const char* kDesktopEntryName = "qv_desktop_main";
using DesktopEntry = int (*)(int argc, char** argv, Dispatcher* dispatcher,
                             const HostOptions* options);

}  // namespace qv
