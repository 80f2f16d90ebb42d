#include "mcp/project.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>

#include "base/text.h"
#include "base/utf8.h"
#include "map/build.h"
#include "mcp/arguments.h"
#include "mcp/change_summary.h"
#include "mcp/check_tool.h"
#include "mcp/map_tools.h"
#include "mcp/project_tools.h"
#include "mcp/read_tools.h"
#include "mcp/usage.h"

namespace qv {

namespace {

// The health snapshot's size and time of change, (-1, -1) without one.
std::pair<int64_t, int64_t> health_stamp(const std::string& root) {
  struct stat st;
  if (::stat(health_snapshot_path(root).c_str(), &st) != 0) return {-1, -1};
  return {static_cast<int64_t>(st.st_size),
          static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

void read_health(McpProjectState& state) {
  state.health_stamp = health_stamp(state.root);
  state.health = load_health_snapshot(state.root);
  state.overview.reset();
}

// Waits for the readying of the map for updates, when under way.
void ready_for_updates(McpProjectState& state) {
  if (state.readying.valid()) state.readying.get();
}

// The map built afresh; the search and import indices go with the old one.
// With a watch, what its first update needs is made meanwhile, so that the
// first edit costs what it touches.
void rebuild(McpProjectState& state) {
  ready_for_updates(state);
  state.map = state.cache.build(state.root, kMcpMaxFiles, &state.tracked_skipped);
  state.search_index.reset();
  state.edge_index.reset();
  state.overview.reset();
  if (state.watch && !state.watch->follow(state.tracked_skipped, state.cache.git_files()))
    state.watch.reset();
  if (state.watch) state.readying = std::async(std::launch::async, state.cache.askers_indexer());
}

}  // namespace

McpProjectState create_project_state(std::string root, MonotonicClock clock,
                                     std::optional<ParseCacheStore> store,
                                     std::shared_ptr<ProjectWatch> watch) {
  McpProjectState state;
  state.root = std::move(root);
  state.name = project_name_of(state.root);
  if (state.name.empty()) state.name = "project";
  state.clock = std::move(clock);
  state.cache = ProjectParseCache(std::move(store));
  std::string why;
  if (watch && !watch->ready(&why)) {
    std::fprintf(stderr, "quorvallen: %s; the map of %s is rebuilt at calls instead\n", why.c_str(),
                 state.root.c_str());
    watch.reset();
  }
  state.watch = std::move(watch);
  rebuild(state);
  read_health(state);
  state.last_build = state.clock();
  keep_parse_cache(state);
  return state;
}

void refresh_project_state(McpProjectState& state) {
  if (state.watch) {
    std::vector<std::filesystem::path> paths;
    const std::filesystem::path root = state.root;
    const auto taken = state.watch->take(
        state.tracked_skipped,
        [&](const std::filesystem::path& p) { return state.cache.maps_at_or_below(root, p); },
        paths);
    if (taken != ProjectWatch::Taken::kLost) {
      if (taken == ProjectWatch::Taken::kChanges) {
        ready_for_updates(state);
        state.map =
            state.cache.update(root, kMcpMaxFiles, paths, &state.tracked_skipped, &state.map);
        state.search_index.reset();
        state.edge_index.reset();
        state.overview.reset();
        if (!state.watch->follow(state.tracked_skipped, state.cache.git_files()))
          state.watch.reset();
        state.last_build = state.clock();
      }
      if (health_stamp(state.root) != state.health_stamp) read_health(state);
      if (state.watch) return;
    }
    // A change may have gone unseen: the tree is read afresh, and from now
    // on at calls by the map's age.
    state.watch.reset();
    rebuild(state);
    read_health(state);
    state.last_build = state.clock();
    return;
  }
  auto now = state.clock();
  if (now < state.last_build || now - state.last_build <= kMapMaxAge) return;
  rebuild(state);
  read_health(state);
  state.last_build = state.clock();
}

std::string fit_answer(std::string text, std::string_view advice) {
  if (text.size() <= kMaxAnswerBytes) return text;
  const size_t room = kMaxAnswerBytes - kAnswerNoteBytes;
  size_t cut = text.rfind('\n', room);
  // A text of few, very long lines is cut inside one, at a character's end.
  cut = cut == std::string::npos || cut < room / 2
            ? valid_utf8_prefix(std::string_view(text).substr(0, room))
            : cut + 1;
  const std::string_view rest = std::string_view(text).substr(cut);
  size_t lines = static_cast<size_t>(std::count(rest.begin(), rest.end(), '\n'));
  if (!rest.empty() && rest.back() != '\n') ++lines;
  const size_t bytes = rest.size();
  text.resize(cut);
  if (!text.empty() && text.back() != '\n') text += "\u2026\n";
  text += "\u2026" + std::to_string(lines) + (lines == 1 ? " more line (" : " more lines (") +
          std::to_string(bytes) + " bytes) left out to keep the answer short; " +
          std::string(advice) + "\n";
  return text;
}

void keep_parse_cache(McpProjectState& state) {
  if (!state.cache.unsaved()) return;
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

// The path with its links resolved; for a path that does not exist (a file
// deleted since), its nearest existing folder's resolved and the rest
// added. Agents send paths of any length: the folders are tried from the
// end in one buffer, starting below PATH_MAX, which no path that resolves
// reaches.
std::string real_path(const std::string& path) {
  size_t cut = path.size();
  if (cut >= PATH_MAX) cut = path.rfind('/', PATH_MAX - 1);
  if (cut == std::string::npos || cut == 0) return path;
  std::string head = path.substr(0, cut);
  for (;;) {
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(head.c_str(), nullptr), &std::free);
    if (real) return real.get() + path.substr(head.size());
    const size_t slash = head.rfind('/');
    if (slash == std::string::npos || slash == 0) return path;
    head.resize(slash);
  }
}

// `path` relative to `base` ("" for base itself), or none when it does not
// lie below it.
std::optional<std::string> below(std::string_view path, std::string_view base) {
  while (base.size() > 1 && base.back() == '/') base.remove_suffix(1);
  if (base == "/") return std::string(path.substr(1));
  if (path == base) return std::string();
  if (starts_with(path, base) && path.size() > base.size() && path[base.size()] == '/')
    return std::string(path.substr(base.size() + 1));
  return std::nullopt;
}

// True when the file, links followed, still lies inside the root. A file
// that cannot be resolved (removed since the build) is left to the tool,
// which reports that it cannot be read.
bool stays_inside(const std::string& root, const std::string& id) {
  std::string path = root + "/" + file_id_path(id);
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (!real) return true;
  return below(real.get(), root).has_value();
}

std::string no_match(std::string_view raw) {
  return "No mapped file matches '" + std::string(raw) + "'. Use `search` to find it.";
}

// The file node whose id is `rel`, or the one file node whose id ends with
// "/" and `rel`; the failure message for none or several.
Result<std::string> match_node(const std::vector<MapNode>& nodes, std::string_view rel,
                               std::string_view raw) {
  for (const MapNode& n : nodes) {
    if (n.id != rel) continue;
    if (n.kind == "file") return n.id;
    break;
  }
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
  return candidates.front()->id;
}

}  // namespace

Result<std::string> resolve_map_path(const McpProjectState& state, std::string_view raw) {
  std::string path = trim_unicode(raw);
  // No file's path holds a NUL; the calls that resolve links would read
  // the path only up to it, and so as another file's.
  if (path.find('\0') != std::string::npos) return Err(no_match(raw));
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
  } else if (starts_with(path, "/")) {
    // An absolute path through a link to the project (the root is kept
    // with its links resolved).
    if (auto rel = below(real_path(path), root)) path = std::move(*rel);
  }
  std::string_view rel = path;
  while (starts_with(rel, "./")) rel.remove_prefix(2);
  if (starts_with(rel, "/") || climbs_out(rel)) return Err(std::string(kOutside));

  Result<std::string> found = match_node(state.map.nodes, rel, raw);
  // A file whose name holds "%" has an id that is not its path.
  if (!found.ok()) {
    const std::string id = file_id_of_path(rel);
    if (id != rel)
      if (auto by_id = match_node(state.map.nodes, id, raw); by_id.ok()) found = std::move(by_id);
  }
  // A path through a link inside the project names the file it leads to;
  // one that leads out of it is refused as such, though the map left it out.
  if (!found.ok() && !rel.empty()) {
    auto real = below(real_path(root + "/" + std::string(rel)), real_path(root));
    if (!real) return Err(std::string(kOutside));
    if (auto by_link = match_node(state.map.nodes, file_id_of_path(*real), raw); by_link.ok())
      found = std::move(by_link);
  }
  // A file that is there but left out of the map is no missing file: an
  // agent told only that nothing matches looks for it in vain.
  if (!found.ok() && !rel.empty() && found.error() == no_match(raw)) {
    struct stat st;
    const std::string on_disk = real_path(root + "/" + std::string(rel));
    if (::stat(on_disk.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      const auto size = static_cast<uint64_t>(st.st_size);
      if (size > kMaxMappedFileBytes)
        return Err("No mapped file matches '" + std::string(raw) + "': it holds " +
                   std::to_string(size) + " bytes, more than the " +
                   std::to_string(kMaxMappedFileBytes) + " the map reads of one file.");
      return Err("No mapped file matches '" + std::string(raw) +
                 "': the file exists, but the map leaves it out.");
    }
  }
  if (!found.ok()) return found;
  if (!stays_inside(state.root, *found)) return Err(std::string(kOutside));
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
  // How an agent narrows a request whose answer was too long.
  std::string_view narrower;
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
       },
       "use `search` or `outline` for the parts you need."},
      {"search", PathUse::kNone,
       [](McpProjectState& s, const std::string&, const json& a) -> Result<ToolOutput> {
         return search_tool(s, a);
       },
       "refine the query or give a lower limit."},
      {"outline", PathUse::kRequired, map_tool(render_outline),
       "use `search` for a name or `read_symbol` for one symbol."},
      {"read_symbol", PathUse::kRequired, read_symbol_tool, "use read_lines for a narrower range."},
      {"read_lines", PathUse::kRequired, read_lines_tool, "ask for a narrower range."},
      {"problems", PathUse::kNone,
       [](McpProjectState& s, const std::string&, const json&) -> Result<ToolOutput> {
         return problems_tool(s);
       },
       "use `outline` of one file for all of its problems."},
      {"impact", PathUse::kRequired, map_tool(render_impact),
       "ask for a file that fewer files import."},
      {"context", PathUse::kRequired, map_tool(render_context),
       "use `outline` of one of the files named."},
      {"changes", PathUse::kOptional,
       [](McpProjectState& s, const std::string& file, const json&) -> Result<ToolOutput> {
         return git_change_summary(s, file.empty() ? std::nullopt : std::optional(file));
       },
       "ask `changes` with the path of one file."},
      {"check", PathUse::kNone,
       [](McpProjectState& s, const std::string&, const json& a) -> Result<ToolOutput> {
         return check_tool(s, a);
       },
       "fix the first errors and check again."},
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
      // A failure quotes the path as given, which may be of any length.
      auto resolved = resolve_map_path(state, path_arg(args));
      if (!resolved.ok()) return Err(fit_answer(resolved.error(), tool.narrower));
      file = std::move(resolved).value();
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
    // However a tool answers, no answer is longer than agents accept.
    Result<ToolOutput> answer = tool.run(state, file, args);
    if (!answer.ok()) return Err(fit_answer(answer.error(), tool.narrower));
    answer->text = fit_answer(std::move(answer->text), tool.narrower);
    return answer;
  }
  return Err(fit_answer("Unknown tool " + std::string(name),
                        "call one of the tools that tools/list names."));
}

}  // namespace qv
