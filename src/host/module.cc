/*
 * Exports the window host under one unmangled symbol name.
 */
#include "host/module.h"

#include "host/assets.h"

extern "C" __attribute__((visibility("default"))) int qv_desktop_main(
    int argc, char** argv, qv::Dispatcher* dispatcher, const qv::HostOptions* options) {
  // A signature that drifts from DesktopEntry stops the build here.
  static_assert(std::is_same_v<decltype(&qv_desktop_main), qv::DesktopEntry>);
  // Neither pointer may be null.
  return qv::run_host(argc, argv, *dispatcher, qv::builtin_assets(), *options);
}
