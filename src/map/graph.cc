#include "map/graph.h"

#include <sys/mman.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_pipeline.h>
#include <tbb/parallel_sort.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "map/languages.h"
#include "map/model_json.h"
#include "map/resolve.h"

namespace qv {

MapNode OutsideNode::node() const {
  MapNode n;
  n.id = id;
  n.label = label;
  n.kind = kind;
  n.module = module;
  n.status = status;
  return n;
}

namespace {

// A fresh text of tens of MB costs a page fault for every 4 KiB when it is
// first written, most of its writing time on some machines: the kernel is
// asked to back the string's whole pages with huge pages instead (a hint;
// nothing changes where it cannot).
void back_with_huge_pages(std::string& text) {
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  if (text.capacity() < kHuge) return;
  const auto begin = reinterpret_cast<uintptr_t>(text.data());
  const uintptr_t from = (begin + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t to = (begin + text.capacity()) & ~(kHuge - 1);
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

// The map's text begun in `out`, up to the opening of its node list, with
// room for `size` bytes (and a quarter more, unless it has that much
// already: a text readied ahead keeps its memory); answers where the list
// starts.
size_t begin_map_json(std::string& out, const std::filesystem::path& root, size_t size) {
  out.clear();
  if (out.capacity() < size) out.reserve(size + size / 4);
  back_with_huge_pages(out);
  append_map_json_head(out, root.native());
  out.push_back('[');
  return out.size();
}

// One item's text added to the list that starts at `list_start`.
void add_listed(std::string& out, size_t list_start, std::string_view text) {
  if (out.size() > list_start) out.push_back(',');
  out.append(text);
}

std::string last_segment(const std::string& id) {
  size_t slash = id.rfind('/');
  return slash == std::string::npos ? id : id.substr(slash + 1);
}

// The symbols a file's node shows (see node_symbols), read in place: from
// the parse's own list, or where a stored parse keeps them in the cache's
// bytes. Writing a map's text this way spares a copy of every symbol.
struct ShownSymbols {
  bool stored = false;
  NodeSymbols in_store;               // when `stored`
  std::vector<const MapSymbol*> own;  // otherwise
  size_t size() const { return stored ? in_store.size() : own.size(); }
  void append(std::string& out, size_t from, size_t to) const {
    if (stored)
      append_symbols_json(out, in_store, from, to);
    else
      append_symbols_json(out, own, from, to);
  }
};

ShownSymbols shown_symbols(const ParsedFile& p) {
  ShownSymbols shown;
  if (p.symbols.empty() && p.stored_symbols.count) {
    shown.stored = true;
    shown.in_store = node_symbols(p);
    return shown;
  }
  shown.own.reserve(p.symbols.size());
  for (const MapSymbol& s : p.symbols)
    if (shown.own.empty() || !repeats_shown(symbol_ref(*shown.own.back()), symbol_ref(s)))
      shown.own.push_back(&s);
  return shown;
}

// Appends a file's node (made without its symbols) with the symbols it
// shows, each read once where the parse keeps it.
void append_file_node_json(std::string& out, const MapNode& node, const ParsedFile& p) {
  append_node_json_head(out, node);
  bool first = true;
  for_each_shown_symbol(p, [&](const SymbolRef& s) {
    if (!first) out.push_back(',');
    first = false;
    append_symbol_json(out, s);
  });
  append_node_json_tail(out, node);
}

// A file's node with what its parse says: figures, symbols (see
// node_symbols; left out without `with_symbols`), FIXME lines and syntax
// errors.
MapNode file_node(const GraphFile& f, bool with_symbols) {
  const ParsedFile& p = *f.parsed;
  MapNode node;
  node.id = f.id;
  node.label = last_segment(f.id);
  node.kind = "file";
  node.module = module_label(f.id);
  node.lang = language_name(f.language);
  for (uint64_t line : p.fixme_lines)
    node.problems.push_back({"fixme", "FIXME / HACK marker", line});
  if (p.has_syntax_errors)
    node.problems.push_back({"syntax", "Syntax errors found while parsing", p.syntax_line});
  if (with_symbols) node.symbols = node_symbols(p);
  node.loc = p.loc;
  node.tokens = p.tokens;
  node.todos = p.todos;
  return node;
}

// "broken" for a syntax error or a broken import, "risk" for any other
// problem, "unknown" without problems.
const char* file_status(const MapNode& node) {
  if (node.problems.empty()) return "unknown";
  bool hard = std::any_of(node.problems.begin(), node.problems.end(), [](const MapProblem& pr) {
    return pr.kind == "syntax" || pr.kind == "broken-import";
  });
  return hard ? "broken" : "risk";
}

}  // namespace

// One edge per import target (the first import naming it); packages and
// missing modules get their nodes, broken and undeclared imports their
// problems. Reads only the context, so files link in parallel.
void ModuleGraph::link(const std::string& id, Linked& f) const {
  f.edges.clear();
  f.problems.clear();
  f.outside.clear();
  f.probes.clear();
  ProbeLog log(f.probes);
  const ImportResolver resolve = language_info(f.language).resolve;
  const std::string folder(folder_of(id));
  std::unordered_set<std::string> linked;
  for_each_import(*f.parsed, [&](const ParsedImport& imp) {
    ImportOutcome out = resolve(ctx_, id, imp);
    switch (out.kind) {
      case ImportOutcome::Kind::kIgnored:
        break;
      case ImportOutcome::Kind::kResolved:
        if (out.target == id || !linked.insert(out.target).second) break;
        f.edges.push_back({std::move(out.target), imp.spec, imp.line, "ok"});
        break;
      case ImportOutcome::Kind::kPackage: {
        std::string node_id = "pkg:" + out.target;
        if (!linked.insert(node_id).second) break;
        if (out.message) f.problems.push_back({"undeclared", *out.message, imp.line});
        f.edges.push_back({node_id, imp.spec, imp.line, out.message ? "risk" : "ok"});
        f.outside.push_back(OutsideNode{std::move(node_id), std::move(out.target), "packages",
                                        "package", "unknown"});
        break;
      }
      case ImportOutcome::Kind::kBroken: {
        std::string node_id = "missing:" + folder + "|" + imp.spec;
        f.problems.push_back({"broken-import", *out.message, imp.line});
        f.edges.push_back({node_id, imp.spec, imp.line, "broken"});
        f.outside.push_back(
            OutsideNode{std::move(node_id), imp.spec, module_label(id), "missing", "broken"});
        break;
      }
    }
  });
  sort_probes(f.probes);
  f.self_broken = f.parsed->has_syntax_errors ||
                  std::any_of(f.problems.begin(), f.problems.end(),
                              [](const MapProblem& p) { return p.kind == "broken-import"; });
  f.text_valid = false;
}

size_t ModuleGraph::asker_shard(std::string_view key) {
  return std::hash<std::string_view>{}(key) % kAskerShards;
}

void ModuleGraph::unindex_probes(const std::string& id, const Linked& file) {
  for_each_probe(file.probes, [&](std::string_view p) {
    Askers& askers = askers_[asker_shard(p)];
    auto it = askers.find(std::string(p));
    if (it == askers.end()) return;
    it->second.erase(id);
    if (it->second.empty()) askers.erase(it);
  });
}

void ModuleGraph::link_all(const std::vector<std::string>& ids) {
  std::vector<std::pair<const std::string*, Linked*>> work;
  work.reserve(ids.size());
  for (const std::string& id : ids) {
    auto it = files_.find(id);
    if (it == files_.end()) continue;
    if (askers_indexed_) unindex_probes(it->first, it->second);
    work.emplace_back(&it->first, &it->second);
  }
  link_work(work);
}

void ModuleGraph::link_work(const std::vector<std::pair<const std::string*, Linked*>>& work) {
  tbb::parallel_for(size_t{0}, work.size(),
                    [&](size_t i) { link(*work[i].first, *work[i].second); });
  if (askers_indexed_) index_probes(work);
  // Disk questions are few (only imports the map's files do not answer ask
  // them) and sort first among a file's keys. Keys of files that no longer
  // ask stay, which costs at most an update that finds nothing to do.
  for (const auto& [id, file] : work)
    for_each_probe(file->probes, [&](std::string_view p) {
      if (!is_disk_probe(p)) return false;
      disk_keys_.emplace(p);
      return true;
    });
}

void ModuleGraph::index_probes(const std::vector<std::pair<const std::string*, Linked*>>& work) {
  // The shard of each probe of each file, then every shard takes its own
  // probes, all shards at once.
  std::vector<std::vector<uint8_t>> shards(work.size());
  tbb::parallel_for(size_t{0}, work.size(), [&](size_t i) {
    for_each_probe(work[i].second->probes, [&](std::string_view p) {
      shards[i].push_back(static_cast<uint8_t>(asker_shard(p)));
    });
  });
  tbb::parallel_for(size_t{0}, kAskerShards, [&](size_t shard) {
    Askers& askers = askers_[shard];
    for (size_t i = 0; i < work.size(); ++i) {
      size_t k = 0;
      for_each_probe(work[i].second->probes, [&](std::string_view p) {
        if (shards[i][k++] == shard) askers[std::string(p)].insert(*work[i].first);
      });
    }
  });
}

std::vector<std::string> ModuleGraph::disk_keys_touched(std::string_view path) const {
  std::vector<std::string> out;
  // Questions about one path sort by it: those at or below `path` lie
  // together, after the key of `path` itself.
  const std::string exact = std::string(kDiskPathProbe).append(path);
  for (auto it = disk_keys_.lower_bound(exact); it != disk_keys_.end(); ++it) {
    if (!disk_probe_touched(*it, path)) {
      if (!it->starts_with(exact)) break;
      continue;
    }
    out.push_back(*it);
  }
  for (auto it = disk_keys_.lower_bound(kDiskNamesProbe);
       it != disk_keys_.end() && it->starts_with(kDiskNamesProbe); ++it)
    if (disk_probe_touched(*it, path)) out.push_back(*it);
  return out;
}

bool ModuleGraph::asked_disk_at_or_below(std::string_view path) const {
  return !disk_keys_touched(path).empty();
}

void ModuleGraph::index_askers() {
  if (askers_indexed_) return;
  std::vector<std::pair<const std::string*, Linked*>> all;
  all.reserve(files_.size());
  for (auto& [id, f] : files_) all.emplace_back(&id, &f);
  index_probes(all);
  askers_indexed_ = true;
}

namespace {

// The `mod` declarations of a parse that carry a #[path], as one text: what
// the Rust module index takes from the file's contents.
std::string rust_path_mods(const ParsedFile* parsed) {
  std::string out;
  if (!parsed) return out;
  for_each_import(*parsed, [&](const ParsedImport& imp) {
    if (imp.rust_path.empty() || !imp.spec.starts_with("mod:")) return;
    out.append(imp.spec).push_back('\0');
    for (const std::string& n : imp.names) out.append(n).push_back('/');
    out.append(imp.rust_path).push_back('\n');
  });
  return out;
}

}  // namespace

// A `mod` with a #[path] makes its file the module of the declaration's
// path, wherever the file lies: `use crate::gen::helper::x` reaches
// src/gen_helper.rs as the compiler does (syn's `mod gen { #[path =
// "../gen_helper.rs"] mod helper; }`), and that file's own `super` is gen.
void ModuleGraph::index_rust_path_modules() {
  RustModuleIndex& rust = ctx_.rust;
  std::vector<std::pair<std::string, std::pair<std::string, std::vector<std::string>>>> placed;
  std::unordered_set<std::string> keys;
  rust_path_mods_.clear();
  for (const auto& [id, f] : files_) {
    if (f.language != SourceLanguage::kRust || !f.parsed) continue;
    if (std::string mods = rust_path_mods(f.parsed); !mods.empty())
      rust_path_mods_.emplace(id, std::move(mods));
    else
      continue;
    auto fm = rust.file_modules.find(id);
    if (fm == rust.file_modules.end()) continue;
    for_each_import(*f.parsed, [&](const ParsedImport& imp) {
      if (imp.rust_path.empty() || !imp.spec.starts_with("mod:")) return;
      // An inline module around it with a #[path] of its own gives a
      // folder there, not its name.
      for (const std::string& n : imp.names)
        if (n.empty() || n.find_first_of("/.") != std::string::npos) return;
      ImportOutcome out = resolve_rust(ctx_, id, imp);
      if (out.kind != ImportOutcome::Kind::kResolved) return;
      std::string_view name = std::string_view(imp.spec).substr(4);
      if (name.starts_with("r#")) name.remove_prefix(2);
      std::vector<std::string> module = fm->second.second;
      module.insert(module.end(), imp.names.begin(), imp.names.end());
      module.emplace_back(name);
      const std::string& crate = fm->second.first;
      const std::string key = rust_module_key(crate, join_segments(module, module.size(), "::"));
      // The declaration names the module's file, before a file that only
      // lies where the module's name would put it; of two declarations
      // (for other targets) the first counts.
      if (!keys.insert(key).second) return;
      rust.module_files.insert_or_assign(key, out.target);
      placed.push_back({std::move(out.target), {crate, std::move(module)}});
    });
  }
  for (auto& [file, module] : placed) rust.file_modules[file] = std::move(module);
}

void ModuleGraph::rebuild(const std::filesystem::path& root, std::vector<GraphFile> files,
                          double* context_ms, const std::vector<walk::Entry>* walked_configs) {
  const auto start = std::chrono::steady_clock::now();
  std::unordered_set<std::string> known;
  known.reserve(files.size());
  for (const auto& f : files) known.insert(f.id);
  ctx_ = build_resolve_context(root, std::move(known), walked_configs);
  for (const auto& f : files)
    if (f.parsed && f.parsed->python_import_hook) ctx_.python_import_hooks.insert(f.id);
  if (context_ms)
    *context_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  files_.clear();
  texts_kept_ = false;
  // Who asked what is indexed only once an update needs it: a map that is
  // built whole every time (the agent tools server's) never does.
  for (Askers& askers : askers_) askers.clear();
  disk_keys_.clear();
  dirty_.clear();
  askers_indexed_ = false;
  // In id order each file goes in at the end of the map, where no id needs
  // comparing on the way down (ids often share long folder paths). Of two
  // files with one id the later one counts.
  std::vector<size_t> order(files.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  tbb::parallel_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    const int c = files[a].id.compare(files[b].id);
    return c < 0 || (c == 0 && a < b);
  });
  std::vector<std::pair<const std::string*, Linked*>> work;
  work.reserve(files.size());
  for (size_t i : order) {
    GraphFile& f = files[i];
    if (work.empty() || *work.back().first != f.id)
      work.emplace_back(&files_.emplace_hint(files_.end(), std::move(f.id), Linked{})->first,
                        nullptr);
    Linked& l = std::prev(files_.end())->second;
    l.language = f.language;
    l.parsed = f.parsed;
    work.back().second = &l;
  }
  index_rust_path_modules();
  link_work(work);
}

void ModuleGraph::update(const std::filesystem::path& root, const std::vector<GraphFile>& upserted,
                         const std::vector<std::string>& removed,
                         const std::vector<std::string>& touched) {
  index_askers();
  // What was read from the disk before may have changed since.
  if (ctx_.disk) ctx_.disk->forget();
  // Questions whose answer the change alters: files that came or went, and
  // folders that began or stopped holding files.
  std::vector<std::string> answers_changed;
  std::unordered_set<std::string> relink;
  bool rust_files_changed = false;
  auto folder_flip = [&](const std::string& id, bool before) {
    std::string_view folder = folder_of(id);
    if (ctx_.has_folder(folder) != before) answers_changed.push_back(folder_probe(folder));
  };
  for (const std::string& id : removed) {
    auto it = files_.find(id);
    if (it == files_.end()) continue;
    unindex_probes(id, it->second);
    files_.erase(it);
    if (ctx_.python_import_hooks.erase(id)) answers_changed.push_back(import_hook_probe(id));
    const bool before = ctx_.has_folder(folder_of(id));
    ctx_.remove_file(id);
    folder_flip(id, before);
    answers_changed.push_back(id);
    rust_files_changed = rust_files_changed || id.ends_with(".rs");
  }
  for (const GraphFile& f : upserted) {
    auto [it, fresh] = files_.try_emplace(f.id);
    // A #[path] on a `mod` placed, moved or dropped moves a module.
    if (!fresh && f.language == SourceLanguage::kRust) {
      auto had = rust_path_mods_.find(f.id);
      if ((had == rust_path_mods_.end() ? std::string() : had->second) != rust_path_mods(f.parsed))
        rust_files_changed = true;
    }
    it->second.language = f.language;
    it->second.parsed = f.parsed;
    relink.insert(f.id);
    // Whether it installs an import hook answers imports of its package.
    const bool hook = f.parsed && f.parsed->python_import_hook;
    if (hook != (ctx_.python_import_hooks.count(f.id) > 0)) {
      if (hook)
        ctx_.python_import_hooks.insert(f.id);
      else
        ctx_.python_import_hooks.erase(f.id);
      answers_changed.push_back(import_hook_probe(f.id));
    }
    if (!fresh) continue;
    const bool before = ctx_.has_folder(folder_of(f.id));
    ctx_.add_file(f.id);
    folder_flip(f.id, before);
    answers_changed.push_back(f.id);
    rust_files_changed = rust_files_changed || f.id.ends_with(".rs");
  }
  auto relink_language = [&](SourceLanguage language) {
    for (const auto& [id, f] : files_)
      if (f.language == language) relink.insert(id);
  };
  std::vector<std::string> roots = python_roots_of(root);
  if (roots != ctx_.python_roots) {
    ctx_.python_roots = std::move(roots);
    relink_language(SourceLanguage::kPython);
  }
  if (rust_files_changed) {
    reindex_rust_modules(root, ctx_);
    index_rust_path_modules();
    relink_language(SourceLanguage::kRust);
  }
  for (const std::string& path : touched)
    for (std::string& key : disk_keys_touched(path)) answers_changed.push_back(std::move(key));
  dirty_.insert(removed.begin(), removed.end());
  for (const std::string& key : answers_changed) {
    const Askers& askers = askers_[asker_shard(key)];
    auto it = askers.find(key);
    if (it == askers.end()) continue;
    for (std::string_view asker : it->second) relink.emplace(asker);
  }
  dirty_.insert(relink.begin(), relink.end());
  link_all(std::vector<std::string>(relink.begin(), relink.end()));
}

std::vector<std::string> ModuleGraph::files_at_or_below(const std::string& id) const {
  std::vector<std::string> out;
  if (files_.count(id)) out.push_back(id);
  const std::string prefix = id + "/";
  for (auto it = files_.lower_bound(prefix); it != files_.end() && it->first.starts_with(prefix);
       ++it)
    out.push_back(it->first);
  return out;
}

std::unordered_set<std::string_view> ModuleGraph::broken_files() const {
  std::unordered_set<std::string_view> broken;
  for (const auto& [id, f] : files_)
    if (f.self_broken) broken.insert(id);
  return broken;
}

MapNode ModuleGraph::linked_node(const std::string& id, const Linked& f,
                                 const std::unordered_set<std::string_view>& broken,
                                 std::vector<MapEdge>* edges, bool with_symbols) {
  MapNode node = file_node(GraphFile{id, f.language, f.parsed}, with_symbols);
  node.problems.insert(node.problems.end(), f.problems.begin(), f.problems.end());
  node.status = file_status(node);
  // An import of a broken file puts its edge and its importer at risk.
  for (const LinkedEdge& e : f.edges) {
    const bool risky = broken.count(e.target) > 0;
    if (risky) {
      if (node.status == "unknown") node.status = "risk";
      node.problems.push_back(
          {"depends-on-broken", "Imports " + e.target + ", which is broken", e.line});
    }
    if (!edges) continue;
    edges->push_back(MapEdge{id, e.target, std::string(risky ? "risk" : e.status), e.line, e.spec});
  }
  return node;
}

namespace {

// Package and missing nodes by id, once each; a file of the same id wins.
template <class Files>
std::map<std::string_view, const OutsideNode*> outside_nodes(const Files& files) {
  std::map<std::string_view, const OutsideNode*> outside;
  for (const auto& [id, f] : files)
    for (const OutsideNode& n : f.outside)
      if (!files.count(n.id)) outside.emplace(n.id, &n);
  return outside;
}

}  // namespace

namespace {

// The map with the files' nodes (in id order) and the nodes of what they
// import from outside the project between them, and its figures.
ProjectMap finish_map(ProjectMap map, std::vector<MapNode> file_nodes, const auto& files,
                      const std::filesystem::path& root, bool truncated, uint64_t took_ms,
                      std::vector<std::string> changed) {
  const auto outside = outside_nodes(files);
  map.nodes.reserve(file_nodes.size() + outside.size());
  auto o = outside.begin();
  for (MapNode& node : file_nodes) {
    for (; o != outside.end() && o->first < node.id; ++o) map.nodes.push_back(o->second->node());
    map.nodes.push_back(std::move(node));
  }
  for (; o != outside.end(); ++o) map.nodes.push_back(o->second->node());
  map.root = root.string();
  map.files = files.size();
  map.truncated = truncated;
  map.took_ms = took_ms;
  map.changed = std::move(changed);
  return map;
}

}  // namespace

ProjectMap ModuleGraph::map(const std::filesystem::path& root, bool truncated, uint64_t took_ms,
                            std::vector<std::string> changed) const {
  const std::unordered_set<std::string_view> broken = broken_files();
  ProjectMap map;
  // Each file's node and edges side by side, then the edges in file order.
  std::vector<std::pair<const std::string*, const Linked*>> all;
  all.reserve(files_.size());
  for (const auto& [id, f] : files_) all.emplace_back(&id, &f);
  std::vector<MapNode> file_nodes(all.size());
  std::vector<std::vector<MapEdge>> file_edges(all.size());
  tbb::parallel_for(size_t{0}, all.size(), [&](size_t i) {
    file_nodes[i] = linked_node(*all[i].first, *all[i].second, broken, &file_edges[i]);
  });
  size_t edge_count = 0;
  for (const auto& edges : file_edges) edge_count += edges.size();
  map.edges.reserve(edge_count);
  for (auto& edges : file_edges)
    std::move(edges.begin(), edges.end(), std::back_inserter(map.edges));
  return finish_map(std::move(map), std::move(file_nodes), files_, root, truncated, took_ms,
                    std::move(changed));
}

ProjectMap ModuleGraph::patch_map(ProjectMap previous, const std::filesystem::path& root,
                                  bool truncated, uint64_t took_ms,
                                  std::vector<std::string> changed) {
  const std::unordered_set<std::string> dirty = std::move(dirty_);
  dirty_.clear();
  const auto old_node = [&](std::string_view id) -> const MapNode* {
    auto it = std::lower_bound(previous.nodes.begin(), previous.nodes.end(), id,
                               [](const MapNode& n, std::string_view v) { return n.id < v; });
    return it != previous.nodes.end() && it->id == id ? &*it : nullptr;
  };
  // Besides the files touched, the importers of those that became broken or
  // stopped being so show it.
  std::unordered_set<std::string_view> redo(dirty.begin(), dirty.end());
  std::unordered_set<std::string_view> flipped;
  for (const std::string& id : dirty) {
    auto it = files_.find(id);
    const bool now = it != files_.end() && it->second.self_broken;
    const MapNode* was = old_node(id);
    if (now != (was && was->kind == "file" && was->status == "broken")) flipped.insert(id);
  }
  if (!flipped.empty())
    for (const auto& [id, f] : files_)
      for (const LinkedEdge& e : f.edges)
        if (flipped.count(e.target)) {
          redo.insert(id);
          break;
        }

  const std::unordered_set<std::string_view> broken = broken_files();
  std::vector<std::pair<const std::string*, const Linked*>> again;
  for (const auto& [id, f] : files_)
    if (redo.count(id)) again.emplace_back(&id, &f);
  std::vector<MapNode> again_nodes(again.size());
  std::vector<std::vector<MapEdge>> again_edges(again.size());
  tbb::parallel_for(size_t{0}, again.size(), [&](size_t i) {
    again_nodes[i] = linked_node(*again[i].first, *again[i].second, broken, &again_edges[i]);
  });

  // Both maps list files in id order and group edges by source in that
  // order: one walk through the old map takes what stays.
  ProjectMap map;
  std::vector<MapNode> file_nodes;
  file_nodes.reserve(files_.size());
  map.edges.reserve(previous.edges.size());
  size_t on = 0, oe = 0, k = 0;
  for (const auto& [id, f] : files_) {
    while (on < previous.nodes.size() && previous.nodes[on].id < id) ++on;
    while (oe < previous.edges.size() && previous.edges[oe].source < id) ++oe;
    const bool redone = k < again.size() && *again[k].first == id;
    const bool in_previous = on < previous.nodes.size() && previous.nodes[on].id == id &&
                             previous.nodes[on].kind == "file";
    if (!redone && in_previous) {
      file_nodes.push_back(std::move(previous.nodes[on]));
      for (; oe < previous.edges.size() && previous.edges[oe].source == id; ++oe)
        map.edges.push_back(std::move(previous.edges[oe]));
      continue;
    }
    while (oe < previous.edges.size() && previous.edges[oe].source == id) ++oe;
    if (redone) {
      file_nodes.push_back(std::move(again_nodes[k]));
      std::move(again_edges[k].begin(), again_edges[k].end(), std::back_inserter(map.edges));
      ++k;
    } else {
      // Not in the map given (it was not this graph's last): made afresh.
      file_nodes.push_back(linked_node(id, f, broken, &map.edges));
    }
  }
  return finish_map(std::move(map), std::move(file_nodes), files_, root, truncated, took_ms,
                    std::move(changed));
}

void ModuleGraph::refresh_texts(const std::unordered_set<std::string_view>& broken) {
  std::vector<std::pair<const std::string*, Linked*>> all;
  all.reserve(files_.size());
  for (auto& [id, f] : files_) all.emplace_back(&id, &f);
  tbb::parallel_for(size_t{0}, all.size(), [&](size_t i) {
    const std::string& id = *all[i].first;
    Linked& f = *all[i].second;
    std::vector<uint32_t> risky;
    for (size_t k = 0; k < f.edges.size(); ++k)
      if (broken.count(f.edges[k].target)) risky.push_back(static_cast<uint32_t>(k));
    if (f.text_valid && risky == f.texts->risky) return;
    std::vector<MapEdge> edges;
    MapNode node = linked_node(id, f, broken, &edges, false);
    if (!f.texts) f.texts = std::make_unique<Linked::Texts>();
    Linked::Texts& t = *f.texts;
    t.node.clear();
    append_file_node_json(t.node, node, *f.parsed);
    t.edges.clear();
    for (const MapEdge& e : edges) {
      if (!t.edges.empty()) t.edges.push_back(',');
      append_edge_json(t.edges, e);
    }
    t.risky = std::move(risky);
    f.text_valid = true;
  });
}

void ModuleGraph::keep_texts() {
  if (texts_kept_) return;
  refresh_texts(broken_files());
  texts_kept_ = true;
}

void ModuleGraph::write_map_json(const std::filesystem::path& root, bool truncated,
                                 uint64_t took_ms, const std::vector<std::string>& changed,
                                 std::string& out) const {
  const std::unordered_set<std::string_view> broken = broken_files();
  std::vector<std::pair<const std::string*, const Linked*>> all;
  all.reserve(files_.size());
  // Room for each file's node and for its edges, roughly, at least: unused
  // room is never touched.
  std::vector<size_t> node_room, edges_room;
  node_room.reserve(files_.size());
  edges_room.reserve(files_.size());
  size_t size = 256 + root.native().size();
  for (const auto& [id, f] : files_) {
    all.emplace_back(&id, &f);
    const size_t n = node_text_room(id, *f.parsed) + 100 * f.problems.size() + 100 * f.edges.size();
    size_t e = 0;
    for (const LinkedEdge& edge : f.edges)
      e += 80 + id.size() + edge.target.size() + edge.spec.size();
    node_room.push_back(n);
    edges_room.push_back(e);
    size += n + e;
  }
  for (const std::string& c : changed) size += c.size() + 8;
  const size_t list_start = begin_map_json(out, root, size);
  const auto outside = outside_nodes(files_);
  auto o = outside.begin();
  std::string outside_text;
  auto add_outside = [&] {
    outside_text.clear();
    append_node_json(outside_text, o->second->node());
    add_listed(out, list_start, outside_text);
    ++o;
  };

  // The nodes, then the edges: files in runs of about kRunBytes of text,
  // each run written on any thread into a buffer that is used again, and
  // the runs added to `out` in order. The text goes straight to its place
  // behind the text before it, so the only large fresh memory is the text
  // itself.
  struct Run {
    size_t from = 0, to = 0;
    std::string text;
    std::vector<size_t> ends;  // in `text`, per file
  };
  constexpr size_t kRunBytes = size_t{64} << 10;
  constexpr size_t kRunRoom = size_t{8} << 20;
  std::mutex spare_mu;
  std::vector<std::unique_ptr<Run>> spare;
  const size_t tokens = 2 * static_cast<size_t>(tbb::this_task_arena::max_concurrency());
  // A text of a few MB is written on this thread: handing runs between
  // threads costs more there than it saves, most of all on a busy machine.
  constexpr size_t kSerialBytes = size_t{8} << 20;
  const bool serial = size < kSerialBytes;
  std::string scratch;
  // Items (pieces of nodes, or files' edges) with the room of each.
  auto write_runs = [&](const std::vector<size_t>& room, auto&& write_file, auto&& add_file) {
    if (serial) {
      for (size_t i = 0; i < room.size(); ++i) {
        scratch.clear();
        write_file(scratch, i);
        add_file(i, std::string_view(scratch));
      }
      return;
    }
    size_t next = 0;
    tbb::parallel_pipeline(
        tokens, tbb::make_filter<void, Run*>(tbb::filter_mode::serial_in_order,
                                             [&](tbb::flow_control& fc) -> Run* {
                                               if (next == room.size()) {
                                                 fc.stop();
                                                 return nullptr;
                                               }
                                               std::unique_ptr<Run> run;
                                               {
                                                 std::lock_guard lock(spare_mu);
                                                 if (!spare.empty()) {
                                                   run = std::move(spare.back());
                                                   spare.pop_back();
                                                 }
                                               }
                                               // Ample room from the start, for any run: a text
                                               // that grows moves to fresh memory at every step,
                                               // while room that is never written is never touched.
                                               if (!run) {
                                                 run = std::make_unique<Run>();
                                                 run->text.reserve(kRunRoom);
                                               }
                                               run->from = next;
                                               size_t bytes = 0;
                                               while (next < room.size() &&
                                                      (bytes == 0 || bytes < kRunBytes))
                                                 bytes += room[next++];
                                               run->to = next;
                                               run->text.reserve(bytes);
                                               return run.release();
                                             }) &
                    tbb::make_filter<Run*, Run*>(tbb::filter_mode::parallel,
                                                 [&](Run* run) {
                                                   run->text.clear();
                                                   run->ends.clear();
                                                   for (size_t i = run->from; i < run->to; ++i) {
                                                     write_file(run->text, i);
                                                     run->ends.push_back(run->text.size());
                                                   }
                                                   return run;
                                                 }) &
                    tbb::make_filter<Run*, void>(tbb::filter_mode::serial_in_order, [&](Run* run) {
                      std::unique_ptr<Run> owned(run);
                      size_t from = 0;
                      for (size_t i = run->from; i < run->to; ++i) {
                        const size_t end = run->ends[i - run->from];
                        add_file(i, std::string_view(run->text).substr(from, end - from));
                        from = end;
                      }
                      std::lock_guard lock(spare_mu);
                      spare.push_back(std::move(owned));
                    }));
  };
  // A node far larger than a run is written in pieces of its symbols, each
  // about a run's size: every run's buffer stays near a run's size, where
  // whole nodes of hundreds of KB would each fill fresh memory in every
  // buffer that comes to hold one.
  struct Piece {
    size_t file = 0;
    size_t from = 0, to = 0;  // its symbols, of those the node shows
    bool head = true, tail = true;
  };
  std::vector<Piece> pieces;
  std::vector<size_t> piece_room;
  std::vector<size_t> large;  // files written in pieces
  if (!serial)
    for (size_t i = 0; i < all.size(); ++i)
      if (node_room[i] > kRunBytes) large.push_back(i);
  std::vector<ShownSymbols> large_shown(large.size());
  tbb::parallel_for(size_t{0}, large.size(), [&](size_t k) {
    large_shown[k] = shown_symbols(*all[large[k]].second->parsed);
  });
  std::vector<const ShownSymbols*> shown_of(serial ? 0 : all.size(), nullptr);
  for (size_t i = 0, k = 0; i < all.size(); ++i) {
    const ShownSymbols* shown = k < large.size() && large[k] == i ? &large_shown[k++] : nullptr;
    const size_t symbols = shown ? shown->size() : 0;
    if (symbols == 0) {
      pieces.push_back(Piece{i});
      piece_room.push_back(node_room[i]);
      continue;
    }
    shown_of[i] = shown;
    const size_t per = std::max<size_t>(1, symbols * kRunBytes / node_room[i]);
    for (size_t from = 0; from < symbols; from += per) {
      const size_t to = std::min(symbols, from + per);
      pieces.push_back(Piece{i, from, to, from == 0, to == symbols});
      piece_room.push_back(node_room[i] * (to - from) / symbols + 1);
    }
  }
  write_runs(
      piece_room,
      [&](std::string& text, size_t k) {
        const Piece& piece = pieces[k];
        const size_t i = piece.file;
        if (shown_of.empty() || !shown_of[i]) {
          MapNode node = linked_node(*all[i].first, *all[i].second, broken, nullptr, false);
          append_file_node_json(text, node, *all[i].second->parsed);
          return;
        }
        MapNode node;
        if (piece.head || piece.tail)
          node = linked_node(*all[i].first, *all[i].second, broken, nullptr, false);
        if (piece.head) append_node_json_head(text, node);
        shown_of[i]->append(text, piece.from, piece.to);
        if (piece.tail) append_node_json_tail(text, node);
      },
      [&](size_t k, std::string_view text) {
        const Piece& piece = pieces[k];
        if (!piece.head) {
          out.append(text);
          return;
        }
        while (o != outside.end() && o->first < *all[piece.file].first) add_outside();
        add_listed(out, list_start, text);
      });
  while (o != outside.end()) add_outside();
  out.append("],\"edges\":[");
  const size_t edges_start = out.size();
  write_runs(
      edges_room,
      [&](std::string& text, size_t i) {
        const size_t at = text.size();
        for (const LinkedEdge& e : all[i].second->edges) {
          if (text.size() > at) text.push_back(',');
          append_edge_json(text, *all[i].first, e.target,
                           broken.count(e.target) ? "risk" : e.status, e.line, e.spec);
        }
      },
      [&](size_t, std::string_view text) {
        if (!text.empty()) add_listed(out, edges_start, text);
      });
  out.append("],");
  append_map_json_tail(out, files_.size(), truncated, took_ms, changed);
}

void ModuleGraph::map_json(const std::filesystem::path& root, bool truncated, uint64_t took_ms,
                           const std::vector<std::string>& changed, std::string& out) {
  dirty_.clear();  // maps are no longer patched from a map given before
  if (!texts_kept_) return write_map_json(root, truncated, took_ms, changed, out);
  const std::unordered_set<std::string_view> broken = broken_files();
  refresh_texts(broken);
  std::vector<std::pair<const std::string*, Linked*>> all;
  all.reserve(files_.size());
  for (auto& [id, f] : files_) all.emplace_back(&id, &f);

  std::string outside_text;
  std::vector<std::pair<std::string_view, size_t>> outside_at;  // id, end in outside_text
  for (const auto& [id, node] : outside_nodes(files_)) {
    outside_text.push_back(',');
    append_node_json(outside_text, node->node());
    outside_at.emplace_back(id, outside_text.size());
  }
  size_t size = 256 + root.native().size() + outside_text.size();
  for (const auto& [id, f] : all) size += f->texts->node.size() + f->texts->edges.size() + 2;
  for (const std::string& c : changed) size += c.size() + 8;

  const size_t list_start = begin_map_json(out, root, size);
  auto add_node = [&](std::string_view text) { add_listed(out, list_start, text); };
  size_t o = 0, from = 0;
  for (const auto& [id, f] : all) {
    for (; o < outside_at.size() && outside_at[o].first < *id; from = outside_at[o++].second)
      add_node(std::string_view(outside_text).substr(from + 1, outside_at[o].second - from - 1));
    add_node(f->texts->node);
  }
  for (; o < outside_at.size(); from = outside_at[o++].second)
    add_node(std::string_view(outside_text).substr(from + 1, outside_at[o].second - from - 1));
  out.append("],\"edges\":[");
  bool first = true;
  for (const auto& [id, f] : all) {
    if (f->texts->edges.empty()) continue;
    if (!first) out.push_back(',');
    out.append(f->texts->edges);
    first = false;
  }
  out.append("],");
  append_map_json_tail(out, files_.size(), truncated, took_ms, changed);
}

size_t node_text_room(std::string_view id, const ParsedFile& parsed) {
  // A stored symbol's text is its stored bytes and about 45 more (keys,
  // quotes, numbers); the node's own keys and figures about 160.
  size_t n = 160 + 3 * id.size() + parsed.stored_symbols.bytes.size() +
             48 * parsed.stored_symbols.count + 60 * (parsed.fixme_lines.size() + 1);
  for (const MapSymbol& sym : parsed.symbols)
    n += 80 + sym.name.size() + sym.kind.size() + sym.sig.size();
  return n;
}

size_t import_edges_room(std::string_view id, const ParsedFile& parsed) {
  // An edge's text names its file and about as long a target, with its
  // import's specifier, keys and line: about 80 bytes more.
  size_t n = parsed.stored_imports.bytes.size() +
             (80 + 2 * id.size()) * (parsed.stored_imports.count + parsed.imports.size());
  for (const ParsedImport& imp : parsed.imports) n += imp.spec.size();
  return n;
}

void ready_map_text(std::string& out, size_t bytes) {
  out.clear();
  if (out.capacity() < bytes + bytes / 2) out.reserve(bytes + bytes / 2);
  back_with_huge_pages(out);
  constexpr uintptr_t kPage = 4096;
  const auto begin = reinterpret_cast<uintptr_t>(out.data());
  const uintptr_t from = (begin + kPage - 1) & ~(kPage - 1);
  const uintptr_t to = (begin + bytes) & ~(kPage - 1);
  // A hint: where the kernel cannot, the pages come as they are written.
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
}

ProjectMap build_module_graph(const std::filesystem::path& root, std::vector<GraphFile> files,
                              bool truncated, uint64_t took_ms, std::vector<std::string> changed) {
  ModuleGraph graph;
  graph.rebuild(root, std::move(files));
  return graph.map(root, truncated, took_ms, std::move(changed));
}

}  // namespace qv
