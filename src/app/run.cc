#include "app/run.h"

#include <string_view>

#include "app/lib.h"
#include "host/assets.h"
#include "host/host.h"
#include "mcp/exe_copy.h"
#include "system/machine.h"

namespace qv {

int run(int argc, char** argv) {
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
  return run_host(argc, argv, dispatcher, builtin_assets(), options);
}

}  // namespace qv
