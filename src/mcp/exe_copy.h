// The agents' copy of the executable. Agent tools are registered with a path
// in the data folder rather than the application's own, so registrations
// survive updates; every desktop start brings the copy up to date.
#pragma once

#include <cstdint>
#include <filesystem>

namespace qv {

// <data folder>/bin/quorvallen-mcp; touches no disk.
std::filesystem::path mcp_exe_path();

// Makes `copy` a copy of `source` (mode 0755, the source's modification
// time) when the copy is missing, differs in size or is older. The new copy
// is written to a temporary sibling and renamed over the old one, so the
// path always holds a whole executable; when that rename fails, the old copy
// is moved aside to "<name>.old-<now_s>" first. Files of the folder whose
// names contain ".old-" are removed beforehand. Concurrent refreshes of one
// copy take turns through "<name>.lock". Every failure ends the refresh
// silently.
void refresh_exe_copy(const std::filesystem::path& source, const std::filesystem::path& copy,
                      int64_t now_s);

// The refresh for the running executable (/proc/self/exe) and mcp_exe_path.
void refresh_mcp_exe();

// Runs refresh_mcp_exe once on a detached thread and returns at once.
void start_mcp_exe_refresh();

}  // namespace qv
