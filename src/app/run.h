// The desktop application.
#pragma once

namespace qv {

// Starts the desktop application; returns the process's exit code when the
// window closes.
int run(int argc, char** argv);

}  // namespace qv
