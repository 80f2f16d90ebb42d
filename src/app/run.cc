#include "app/run.h"

#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "app/lib.h"
#include "host/module.h"
#include "mcp/exe_copy.h"
#include "system/machine.h"

namespace qv {

namespace {

namespace fs = std::filesystem;

// The desktop module beside the running executable (the build folder), else
// where an installation keeps it; the message of the last failure when
// neither loads.
Result<DesktopEntry> load_desktop_module() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return Err("Cannot find the running executable: " + ec.message());
  std::string why;
  for (const fs::path& candidate :
       {exe.parent_path() / kDesktopModuleName,
        exe.parent_path().parent_path() / "lib" / "quorvallen" / kDesktopModuleName}) {
    // Loaded once for the life of the process: never closed.
    void* module = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
      const char* error = ::dlerror();
      why = error ? error : candidate.string();
      continue;
    }
    if (void* entry = ::dlsym(module, kDesktopEntryName))
      return reinterpret_cast<DesktopEntry>(entry);
    why = candidate.string() + " has no " + kDesktopEntryName;
  }
  return Err(why);
}

}  // namespace

int run(int argc, char** argv) {
  auto entry = load_desktop_module();
  if (!entry.ok()) {
    std::fprintf(stderr, "Cannot start the desktop window: %s\n", entry.error().c_str());
    return 1;
  }
  // Ends with the window: terminal sessions still open are ended with it.
  AppState state;
  Dispatcher dispatcher(build_command_table(state), Runtime::global());

  HostOptions options;
  // The agents' copy of the executable is refreshed on a thread of its own;
  // nothing waits for it.
  options.on_setup = start_mcp_exe_refresh;
  options.software_rendering = software_rendering("/");
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == "--automation") options.automation = true;
  return (*entry)(argc, argv, &dispatcher, &options);
}

}  // namespace qv
