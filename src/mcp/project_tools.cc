/*
 * Builds two answers about a mapped project: a summary of its make-up and a list of its files with
 * problems. Both start from one pass over the map's nodes that pairs each file with its health
 * word, and both return text along with a token figure to compare it with. The gathered lists
 * point into the project state, so the state must outlive them and its nodes must not move
 * meanwhile. The summary is kept in the state and reused while it is set there; the problem list
 * is made anew at every call.
 */
#include "mcp/project_tools.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "base/files.h"
#include "mcp/file_health.h"
#include "mcp/map_tools.h"

namespace qv {

namespace {

// Files (in map order) with their health words, and how often each node is
// imported and each file imports (from the imports indexed once a build).
struct MapFacts {
  std::vector<const MapNode*> files;
  // Runs parallel to `files`: entry i belongs to files[i], so whoever appends to one must append
  // to the other.
  std::vector<std::string_view> health;  // per file
  const EdgeIndex& edges;

  explicit MapFacts(const McpProjectState& state) : edges(edges_of(state)) {
    files.reserve(state.map.files);
    health.reserve(state.map.files);
    for (const MapNode& n : state.map.nodes) {
      if (n.kind != "file") continue;
      files.push_back(&n);
      health.push_back(file_health_word(state, n));
    }
  }
  // An id without an entry in the index counts as zero, which is how files that nothing imports
  // are found.
  size_t importer_count(const std::string& id) const {
    auto it = edges.importers.find(id);
    return it == edges.importers.end() ? 0 : it->second.size();
  }
  size_t import_count(const std::string& id) const {
    auto it = edges.imports.find(id);
    return it == edges.imports.end() ? 0 : it->second.size();
  }
};

template <class Items, class Text>
std::string joined(const Items& items, size_t limit, const char* sep, Text text) {
  std::string out;
  for (size_t i = 0; i < items.size() && i < limit; ++i) {
    if (i) out += sep;
    out += text(items[i]);
  }
  return out;
}

// The marks are looked for anywhere in the id, folders included; only ".d.ts" has to stand at the
// end.
bool is_test_or_declaration(const std::string& id) {
  return id.ends_with(".d.ts") || id.find(".test.") != std::string::npos ||
         id.find(".spec.") != std::string::npos || id.find("test_") != std::string::npos;
}

// A missing path, or one that is not a regular file, gives 0 and so adds nothing to a sum.
uint64_t file_size(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return static_cast<uint64_t>(st.st_size);
}

// A node with how often something counts for it.
struct Counted {
  const MapNode* node;
  size_t count;
};

// Keeps the first `k` of `items` in the order a stable sort by falling count
// gives: counts are looked up once, not at every comparison.
void rank(std::vector<Counted>& items, size_t k) {
  // A `k` beyond the list's length would put the middle iterator past the end, hence the smaller
  // of the two.
  const size_t n = std::min(k, items.size());
  std::vector<size_t> order(items.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(n), order.end(),
                    [&](size_t a, size_t b) {
                      if (items[a].count != items[b].count) return items[a].count > items[b].count;
                      // partial_sort is not stable, so equal counts are settled by original
                      // position. With counts 2, 5, 5 and k = 2 the order starts 1, 2: the two
                      // fives in map order, and the 2 is dropped.
                      return a < b;
                    });
  std::vector<Counted> ranked;
  ranked.reserve(n);
  for (size_t i = 0; i < n; ++i) ranked.push_back(items[order[i]]);
  items = std::move(ranked);
}

constexpr size_t kModuleLines = 30, kModuleLabels = 6, kEntryPoints = 8, kDependedOn = 10,
                 kPackages = 20, kUncheckedListed = 12;

}  // namespace

namespace {

// The overview of the map as it is, its base without the front files.
ToolOutput map_overview(const McpProjectState& state) {
  const MapFacts facts(state);
  // The ordered map hands the languages over by name, and the stable sort below keeps that order
  // among equal counts.
  std::map<std::string_view, size_t> per_lang;
  size_t broken = 0, risk = 0, ok = 0;
  for (size_t i = 0; i < facts.files.size(); ++i) {
    ++per_lang[facts.files[i]->lang];
    const std::string_view h = facts.health[i];
    broken += h == "broken";
    risk += h == "risk";
    ok += h == "ok";
  }
  std::vector<std::pair<std::string_view, size_t>> langs(per_lang.begin(), per_lang.end());
  std::stable_sort(langs.begin(), langs.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  std::string text =
      "# " + state.name + " — " + std::to_string(facts.files.size()) + " files (" +
      joined(langs, langs.size(), ", ",
             [](const auto& l) { return std::string(l.first) + " " + std::to_string(l.second); }) +
      ") · " + std::to_string(broken) + " broken · " + std::to_string(risk) + " at risk · " +
      std::to_string(ok) + " verified\n";

  // Modules, largest first (equals by name).
  struct Group {
    std::string_view name;
    std::vector<std::string_view> labels;
    size_t broken = 0;
  };
  // Names and labels are views into the map's nodes, so nothing is copied here. The pointers taken
  // into this table below hold because nothing is inserted after them.
  std::unordered_map<std::string_view, Group> by_module;
  for (size_t i = 0; i < facts.files.size(); ++i) {
    Group& g = by_module[facts.files[i]->module];
    g.name = facts.files[i]->module;
    g.labels.push_back(facts.files[i]->label);
    g.broken += facts.health[i] == "broken";
  }
  std::vector<Group*> groups;
  groups.reserve(by_module.size());
  for (auto& [name, g] : by_module) groups.push_back(&g);
  const size_t listed = std::min(groups.size(), kModuleLines);
  // The hash table's order is arbitrary; falling back on the name makes equal-sized modules come
  // out the same way each time. Only the part that is printed gets sorted.
  std::partial_sort(groups.begin(), groups.begin() + static_cast<std::ptrdiff_t>(listed),
                    groups.end(), [](const Group* a, const Group* b) {
                      if (a->labels.size() != b->labels.size())
                        return a->labels.size() > b->labels.size();
                      return a->name < b->name;
                    });
  text += "\n## Modules\n";
  for (size_t i = 0; i < listed; ++i) {
    Group& g = *groups[i];
    const size_t shown = std::min(g.labels.size(), kModuleLabels);
    // Only the labels to be shown are put in order, but the vector keeps its full length, which
    // the counts below rely on: of 8 labels, 6 are printed, followed by ", +2".
    std::partial_sort(g.labels.begin(), g.labels.begin() + static_cast<std::ptrdiff_t>(shown),
                      g.labels.end());
    text +=
        "- " + std::string(g.name) + " (" + std::to_string(g.labels.size()) + ")" +
        (g.broken ? " ⚠" + std::to_string(g.broken) + " broken" : "") + ": " +
        joined(g.labels, kModuleLabels, ", ", [](std::string_view s) { return std::string(s); }) +
        (g.labels.size() > kModuleLabels ? ", +" + std::to_string(g.labels.size() - kModuleLabels)
                                         : "") +
        "\n";
  }
  if (groups.size() > kModuleLines)
    text += "- …" + std::to_string(groups.size() - kModuleLines) + " more modules\n";

  auto id_of = [](const MapNode* n) { return n->id; };
  // Candidates are files without importers, ranked by how much they import themselves, so those
  // that pull in the most code come first.
  std::vector<Counted> entries;
  for (const MapNode* f : facts.files)
    if (facts.importer_count(f->id) == 0 && !is_test_or_declaration(f->id))
      entries.push_back({f, facts.import_count(f->id)});
  rank(entries, kEntryPoints);
  if (!entries.empty())
    text += "\n## Entry points (not imported by other files)\n" +
            joined(entries, kEntryPoints, ", ", [](const Counted& c) { return c.node->id; }) + "\n";

  std::vector<Counted> depended;
  // One importer is not enough to be listed here; two are the least.
  for (const MapNode* f : facts.files)
    if (size_t n = facts.importer_count(f->id); n >= 2) depended.push_back({f, n});
  rank(depended, kDependedOn);
  if (!depended.empty())
    text += "\n## Most depended-on (change with care)\n" +
            joined(depended, kDependedOn, " · ",
                   [&](const Counted& c) { return c.node->id + " ←" + std::to_string(c.count); }) +
            "\n";

  std::vector<Counted> packages;
  for (const MapNode& n : state.map.nodes)
    if (n.kind == "package") packages.push_back({&n, facts.importer_count(n.id)});
  rank(packages, kPackages);
  if (!packages.empty())
    text += "\n## Packages: " +
            joined(packages, kPackages, ", ", [](const Counted& c) { return c.node->label; }) +
            "\n";

  // Up to 12 unchecked files are named one by one; from 13 on only their number is given.
  std::vector<const MapNode*> unchecked;
  for (size_t i = 0; i < facts.files.size(); ++i)
    if (facts.health[i] == "unknown") unchecked.push_back(facts.files[i]);
  if (unchecked.size() > kUncheckedListed)
    text += "\n" + std::to_string(unchecked.size()) + " files unchecked; run `check` to verify.\n";
  else if (!unchecked.empty())
    text += "\nUnchecked (no type check or test covers them yet): " +
            joined(unchecked, unchecked.size(), ", ", id_of) + "\n";
  text +=
      "\nNext: `search` to find code, `outline <file>` for its API, `read_symbol` for one "
      "function, `check` to type-check.";

  // What reading the tree, the project's front files and its entry points
  // would have cost.
  uint64_t listing = 0;
  // Each id counts one byte more than its length, as in a listing with a separator after each.
  for (const MapNode* f : facts.files) listing += f->id.size() + 1;
  uint64_t base = token_figure(listing);
  // The entries were ranked above, so these are the top three; with fewer, all of them count.
  for (size_t i = 0; i < entries.size() && i < 3; ++i) base += entries[i].node->tokens;
  return {std::move(text), base};
}

}  // namespace

ToolOutput overview_tool(const McpProjectState& state) {
  // The state is const here, yet its kept overview is filled in on first use. Code that changes
  // what the overview shows must clear it, or the old text is given again.
  if (!state.overview) state.overview = std::make_shared<const ToolOutput>(map_overview(state));
  ToolOutput out = *state.overview;
  // These sizes are read at every call and added to a copy, so the kept overview stays without
  // them and they don't pile up from call to call.
  for (const char* front : {"README.md", "package.json", "pyproject.toml"})
    out.base += token_figure(file_size(state.root + "/" + front));
  return out;
}

ToolOutput problems_tool(const McpProjectState& state) {
  MapFacts facts(state);
  // A checker also reports on files the map does not hold (tsc on
  // tsconfig.json): known problems too. A file deleted since the check
  // found them has none left to fix.
  std::vector<MapNode> unmapped;
  {
    // Holds the ids of nodes of every kind, not just files, so a problem on any mapped id is not
    // added a second time.
    std::unordered_set<std::string_view> mapped;
    for (const MapNode& n : state.map.nodes) mapped.insert(n.id);
    for (const auto& [id, found] : state.check_problems) {
      if (found.empty() || mapped.count(id)) continue;
      if (!lexists(state.root + "/" + id)) continue;
      MapNode& n = unmapped.emplace_back();
      n.id = id;
      n.kind = "file";
    }
    // Pointers are taken only once `unmapped` is complete: a later emplace_back could move its
    // nodes and leave `facts.files` dangling.
    for (const MapNode& n : unmapped) {
      facts.files.push_back(&n);
      facts.health.push_back(file_health_word(state, n));
    }
  }
  // Holds positions rather than nodes, since each one has to reach both the file and its health
  // word.
  std::vector<size_t> entries;
  for (size_t i = 0; i < facts.files.size(); ++i)
    if (facts.health[i] == "broken" || facts.health[i] == "risk") entries.push_back(i);
  if (entries.empty())
    return {
        "No known problems. Run checks in Quorvallen to verify with the type checker and tests.",
        0};
  // Broken files go before those at risk, each group by id. This also places the unmapped files,
  // which were appended last, among the others.
  std::sort(entries.begin(), entries.end(), [&](size_t a, size_t b) {
    bool ba = facts.health[a] == "broken", bb = facts.health[b] == "broken";
    if (ba != bb) return ba;
    return facts.files[a]->id < facts.files[b]->id;
  });
  constexpr size_t kFiles = 60, kPerFile = 6;
  std::string text;
  for (size_t k = 0; k < entries.size() && k < kFiles; ++k) {
    size_t i = entries[k];
    text += (facts.health[i] == "broken" ? "BROKEN " : "RISK   ") + facts.files[i]->id + "\n";
    std::vector<FileProblem> problems = file_problems(state, *facts.files[i]);
    // Only a few are listed: what breaks the file goes before what puts it
    // at risk, of which a compiler may give a hundred warnings.
    std::stable_partition(problems.begin(), problems.end(),
                          [](const FileProblem& p) { return breaks_file(p.kind); });
    for (size_t p = 0; p < problems.size() && p < kPerFile; ++p) text += problem_entry(problems[p]);
  }
  if (entries.size() > kFiles)
    text += "…" + std::to_string(entries.size() - kFiles) + " more files\n";
  // The size has to be read before the text is moved out. The figure is that of the answer itself,
  // so this tool claims no saving over it.
  uint64_t base = token_figure(text.size());
  return {std::move(text), base};
}

}  // namespace qv
