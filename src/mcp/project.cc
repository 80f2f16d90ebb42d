#include "mcp/project.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include "base/text.h"
#include "mcp/arguments.h"
#include "mcp/change_summary.h"
#include "mcp/check_tool.h"
#include "mcp/map_tools.h"
#include "mcp/project_tools.h"
#include "mcp/read_tools.h"
#include "mcp/usage.h"

namespace qv {

McpProjectState create_project_state(std::string root, MonotonicClock clock,
                                     std::optional<ParseCacheStore> store) {
  McpProjectState state;
  state.root = std::move(root);
  state.name = project_name_of(state.root);
  if (state.name.empty()) state.name = "project";
  state.clock = std::move(clock);
  state.cache = ProjectParseCache(std::move(store));
  state.map = state.cache.build(state.root, kMcpMaxFiles);
  state.health = load_health_snapshot(state.root);
  state.last_build = state.clock();
  keep_parse_cache(state, true);
  return state;
}

void refresh_project_state(McpProjectState& state) {
  auto now = state.clock();
  if (now < state.last_build || now - state.last_build <= kMapMaxAge) return;
  state.map = state.cache.build(state.root, kMcpMaxFiles);
  state.search_index.reset();
  state.edge_index.reset();
  state.health = load_health_snapshot(state.root);
  state.last_build = state.clock();
  keep_parse_cache(state, false);
}

void keep_parse_cache(McpProjectState& state, bool always) {
  if (!state.cache.unsaved()) return;
  auto now = state.clock();
  if (!always && now >= state.last_cache_save && now - state.last_cache_save < kCacheSaveInterval)
    return;
  state.last_cache_save = now;
  // The stored cache only speeds up the next start; a failure costs nothing else.
  if (auto st = state.cache.save(); !st.ok())
    std::fprintf(stderr, "quorvallen: could not keep the parse cache of %s: %s\n",
                 state.root.c_str(), st.error().c_str());
}

namespace {

constexpr std::string_view kOutside = "That path is outside the project";

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// True when the relative path climbs above its starting folder.
bool climbs_out(std::string_view rel) {
  int64_t depth = 0;
  while (!rel.empty()) {
    size_t slash = rel.find('/');
    std::string_view part = rel.substr(0, slash);
    rel = slash == std::string_view::npos ? std::string_view() : rel.substr(slash + 1);
    if (part == "..") {
      if (--depth < 0) return true;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
  }
  return false;
}

// True when the file, links followed, still lies inside the root. A file
// that cannot be resolved (removed since the build) is left to the tool,
// which reports that it cannot be read.
bool stays_inside(const std::string& root, const std::string& id) {
  std::string path = root + "/" + id;
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (!real) return true;
  std::string_view r(real.get());
  std::string_view base(root);
  while (base.size() > 1 && base.back() == '/') base.remove_suffix(1);
  if (base == "/") return true;
  return r == base || (starts_with(r, base) && r.size() > base.size() && r[base.size()] == '/');
}

std::string no_match(std::string_view raw) {
  return "No mapped file matches '" + std::string(raw) + "'. Use `search` to find it.";
}

}  // namespace

Result<std::string> resolve_map_path(const McpProjectState& state, std::string_view raw) {
  std::string path = trim_unicode(raw);
  for (char& c : path)
    if (c == '\\') c = '/';
  std::string root = state.root;
  for (char& c : root)
    if (c == '\\') c = '/';
  while (!root.empty() && root.back() == '/') root.pop_back();
  if (path == root) {
    path.clear();
  } else if (starts_with(path, root + "/")) {
    path.erase(0, root.size() + 1);
  }
  std::string_view rel = path;
  while (starts_with(rel, "./")) rel.remove_prefix(2);
  if (starts_with(rel, "/") || climbs_out(rel)) return Err(std::string(kOutside));

  const std::vector<MapNode>& nodes = state.map.nodes;
  std::string found;
  bool exact = false;
  for (const MapNode& n : nodes) {
    if (n.id != rel) continue;
    if (n.kind == "file") {
      found = n.id;
      exact = true;
    }
    break;
  }
  if (!exact) {
    std::vector<const MapNode*> candidates;
    std::string suffix = "/" + std::string(rel);
    for (const MapNode& n : nodes) {
      if (n.kind != "file") continue;
      if (n.id == rel || (n.id.size() > suffix.size() &&
                          n.id.compare(n.id.size() - suffix.size(), suffix.size(), suffix) == 0))
        candidates.push_back(&n);
    }
    if (candidates.empty()) return Err(no_match(raw));
    if (candidates.size() > 1) {
      std::string list;
      for (size_t i = 0; i < candidates.size() && i < 8; ++i) {
        if (i) list += ", ";
        list += candidates[i]->id;
      }
      return Err("'" + std::string(raw) + "' is ambiguous: " + list);
    }
    found = candidates.front()->id;
  }
  if (!stays_inside(state.root, found)) return Err(std::string(kOutside));
  return found;
}

namespace {

// A tool that takes no file, or one already resolved ("" when it takes none).
using ToolRun =
    std::function<Result<ToolOutput>(McpProjectState&, const std::string& file, const json& args)>;

enum class PathUse { kNone, kRequired, kOptional };

struct ToolEntry {
  std::string_view name;
  PathUse path;
  ToolRun run;
};

// A renderer of one mapped file, which cannot fail.
ToolRun map_tool(ToolOutput (*render)(const McpProjectState&, const std::string&)) {
  return [render](McpProjectState& s, const std::string& file, const json&) -> Result<ToolOutput> {
    return render(s, file);
  };
}

const std::vector<ToolEntry>& tool_table() {
  static const std::vector<ToolEntry> table = {
      {"overview", PathUse::kNone,
       [](McpProjectState& s, const std::string&, const json&) -> Result<ToolOutput> {
         return overview_tool(s);
       }},
      {"search", PathUse::kNone,
       [](McpProjectState& s, const std::string&, const json& a) -> Result<ToolOutput> {
         return search_tool(s, a);
       }},
      {"outline", PathUse::kRequired, map_tool(render_outline)},
      {"read_symbol", PathUse::kRequired, read_symbol_tool},
      {"read_lines", PathUse::kRequired, read_lines_tool},
      {"problems", PathUse::kNone,
       [](McpProjectState& s, const std::string&, const json&) -> Result<ToolOutput> {
         return problems_tool(s);
       }},
      {"impact", PathUse::kRequired, map_tool(render_impact)},
      {"context", PathUse::kRequired, map_tool(render_context)},
      {"changes", PathUse::kOptional,
       [](McpProjectState& s, const std::string& file, const json&) -> Result<ToolOutput> {
         return git_change_summary(s, file.empty() ? std::nullopt : std::optional(file));
       }},
      {"check", PathUse::kNone,
       [](McpProjectState& s, const std::string&, const json& a) -> Result<ToolOutput> {
         return check_tool(s, a);
       }},
  };
  return table;
}

}  // namespace

Result<ToolOutput> call_tool(McpProjectState& state, std::string_view name, const json& args) {
  refresh_project_state(state);
  for (const ToolEntry& tool : tool_table()) {
    if (tool.name != name) continue;
    std::string file;
    if (tool.path == PathUse::kRequired) {
      QV_TRY(file, resolve_map_path(state, path_arg(args)));
    } else if (tool.path == PathUse::kOptional) {
      // The change summary falls back to the text as written: a deleted
      // file is no longer mapped but still has changes to show.
      std::string given = path_arg(args);
      if (!given.empty()) {
        auto resolved = resolve_map_path(state, given);
        if (!resolved.ok() && resolved.error() == kOutside) return std::move(resolved).take_error();
        file = resolved.ok() ? std::move(resolved).value() : given;
      }
    }
    return tool.run(state, file, args);
  }
  return Err("Unknown tool " + std::string(name));
}

}  // namespace qv
