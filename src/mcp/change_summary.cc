/*
 * Joins git's view of the uncommitted work to the project map: git::change_summary gets a lookup
 * from file id to symbols and health, and its text and base become the tool's output.
 */
#include "mcp/change_summary.h"

#include "git/change_summary.h"
#include "mcp/file_health.h"

namespace qv {

Result<ToolOutput> git_change_summary(const McpProjectState& state,
                                      const std::optional<std::string>& path) {
  auto lookup = [&state](const std::string& id) -> std::optional<git::SummaryFile> {
    for (const MapNode& n : state.map.nodes) {
      if (n.id != id) continue;
      git::SummaryFile file;
      file.symbols.reserve(n.symbols.size());
      for (const SymbolRef s : n.symbols)
        file.symbols.push_back(
            {std::string(s.name), std::string(s.kind), s.line, s.end, s.exported});
      file.broken = file_health(state, n) == "broken";
      return file;
    }
    // A file that is not in the map has neither symbols nor health to offer.
    return std::nullopt;
  };
  QV_TRY(git::ChangeSummary summary, git::change_summary(state.root, path, lookup));
  return ToolOutput{std::move(summary.text), summary.base};
}

}  // namespace qv
