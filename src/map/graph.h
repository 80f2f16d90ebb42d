// The module graph: nodes for files, outside packages and missing modules,
// edges for the imports, each file's problems and the health statuses, with
// broken files marking their direct importers.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "map/model.h"
#include "map/resolve.h"
#include "walk/walk.h"

namespace qv {

// A package or missing-module node that a file's imports name: a MapNode
// with only the fields such nodes fill.
struct OutsideNode {
  std::string id, label, module;
  const char* kind = "package";    // "package" or "missing"
  const char* status = "unknown";  // "unknown" or "broken"
  MapNode node() const;
};

// One parsed file handed to the graph; `parsed` must outlive the call.
struct GraphFile {
  std::string id;
  SourceLanguage language;
  const ParsedFile* parsed;
};

// The module graph of a project kept between builds: each file's resolved
// imports, the resolve context, and which files' answers depend on which
// known-file questions, so that after a change only the imports it can
// alter are resolved again. The result always equals a graph built afresh
// from the same files.
class ModuleGraph {
 public:
  // Everything afresh: the context is gathered again (configuration files
  // re-read) and every import resolved. `parsed` of each file must stay
  // valid until it is replaced or removed by update(), or the next rebuild.
  // `context_ms`, when given, receives the time the context took;
  // `walked_configs` is as build_resolve_context() takes it.
  void rebuild(const std::filesystem::path& root, std::vector<GraphFile> files,
               double* context_ms = nullptr,
               const std::vector<walk::Entry>* walked_configs = nullptr);

  // Files added or parsed again (`upserted`) and files gone (`removed`),
  // with the configuration unchanged: the imports that may resolve
  // differently now are resolved again. `touched` are the paths (slash
  // paths from the root, as on disk) where anything changed, so that the
  // imports that found or missed files there on disk are resolved again.
  void update(const std::filesystem::path& root, const std::vector<GraphFile>& upserted,
              const std::vector<std::string>& removed,
              const std::vector<std::string>& touched = {});

  // Whether an import's answer came from the disk at `path` (a slash path
  // from the root) or below it.
  bool asked_disk_at_or_below(std::string_view path) const;

  // The map as it stands.
  ProjectMap map(const std::filesystem::path& root, bool truncated, uint64_t took_ms,
                 std::vector<std::string> changed) const;

  // The same, made from `previous`, a map this graph gave since its last
  // rebuild: the nodes and edges of the files no update since then can have
  // touched are moved over from it, so that a change costs what it touches
  // rather than a copy of every node.
  ProjectMap patch_map(ProjectMap previous, const std::filesystem::path& root, bool truncated,
                       uint64_t took_ms, std::vector<std::string> changed);

  // project_map_to_json(map(...)), written from each file's text as the
  // last call left it where neither the file nor the brokenness of what it
  // imports has changed since.
  // The text replaces what `out` held; passing the same string each time
  // keeps its buffer, so a large map's text does not cost fresh memory at
  // every change.
  // Until keep_texts() is called after a rebuild, the text is written
  // straight into `out` and no file's text is kept: a start answers its
  // first map without first filling as much fresh memory as the map's text.
  void map_json(const std::filesystem::path& root, bool truncated, uint64_t took_ms,
                const std::vector<std::string>& changed, std::string& out);

  // From now until the next rebuild, keep each file's text for map_json to
  // reuse; those of the files as they stand are written now.
  void keep_texts();

  // Indexes which files' answers depend on which questions, as update()
  // needs, unless that is done since the last rebuild; update() calls it
  // itself, a caller may call it ahead of the first update.
  void index_askers();

  // The ids of the files at `id` and below it (when it is a folder).
  std::vector<std::string> files_at_or_below(const std::string& id) const;

 private:
  // An edge of a file's imports, from that file: the map's MapEdge without
  // the copy of the file's id that each would carry.
  struct LinkedEdge {
    std::string target;
    std::string spec;
    uint64_t line = 0;
    std::string_view status;  // "ok", "risk" or "broken": a literal
  };
  // One file with what its imports resolved to.
  struct Linked {
    SourceLanguage language = SourceLanguage::kTypeScript;
    const ParsedFile* parsed = nullptr;
    std::vector<LinkedEdge> edges;     // before broken targets mark them
    std::vector<MapProblem> problems;  // broken-import and undeclared
    std::vector<OutsideNode> outside;  // package and missing nodes it names
    std::string probes;                // what its resolution asked (see ProbeLog)
    bool self_broken = false;          // a syntax error or a broken import
    // Its node's and edges' text as map_json last wrote them, and which of
    // its edges (by index) then led to broken files; stale once relinked.
    // Apart, as only a map whose texts are kept has them.
    struct Texts {
      std::vector<uint32_t> risky;
      std::string node, edges;
    };
    bool text_valid = false;
    std::unique_ptr<Texts> texts;
  };

  // The file's node in the map given the broken files (without its symbols
  // unless `with_symbols`); its edges are added to `edges` when given.
  static MapNode linked_node(const std::string& id, const Linked& f,
                             const std::unordered_set<std::string_view>& broken,
                             std::vector<MapEdge>* edges, bool with_symbols = true);
  std::unordered_set<std::string_view> broken_files() const;
  // The kept text of every file whose text is missing or stale.
  void refresh_texts(const std::unordered_set<std::string_view>& broken);
  // map_json without kept texts.
  void write_map_json(const std::filesystem::path& root, bool truncated, uint64_t took_ms,
                      const std::vector<std::string>& changed, std::string& out) const;

  void link(const std::string& id, Linked& file) const;
  void link_all(const std::vector<std::string>& ids);
  void link_work(const std::vector<std::pair<const std::string*, Linked*>>& work);
  void index_probes(const std::vector<std::pair<const std::string*, Linked*>>& work);
  void unindex_probes(const std::string& id, const Linked& file);
  // Adds to the Rust module index the files that `mod` declarations with a
  // #[path] name, under those modules' own paths, and notes those
  // declarations in rust_path_mods_.
  void index_rust_path_modules();

  ResolveContext ctx_;
  std::map<std::string, Linked> files_;  // by id, the order of the map
  // Probe key (see ProbeLog) -> the files whose resolution asked it, in
  // shards by the key's hash, so that the files of a whole build are
  // indexed in parallel. The files are their keys in files_, which stay put
  // until the file leaves, and a file leaves the index before it leaves
  // files_.
  using Askers = std::unordered_map<std::string, std::unordered_set<std::string_view>>;
  static constexpr size_t kAskerShards = 64;
  static size_t asker_shard(std::string_view key);
  std::array<Askers, kAskerShards> askers_;
  // The disk questions the files' imports asked (see is_disk_probe),
  // sorted, so that a change finds those it touches without a look at every
  // key; kept whether or not the askers are indexed.
  std::set<std::string, std::less<>> disk_keys_;
  // The disk questions `path` touches.
  std::vector<std::string> disk_keys_touched(std::string_view path) const;
  // The Rust files with `mod` declarations that carry a #[path] -> those
  // declarations as rust_path_mods writes them: a parse read afresh into
  // the same place is told from them.
  std::unordered_map<std::string, std::string> rust_path_mods_;
  bool texts_kept_ = false;      // see keep_texts
  bool askers_indexed_ = false;  // see index_askers
  // The files updates relinked, added or removed since the last rebuild,
  // patch_map or map_json: where a map given before may differ.
  std::unordered_set<std::string> dirty_;
};

// About how much of a map's text the node of a file with this parse takes
// (its imports' edges and problems aside); at least that much for most.
size_t node_text_room(std::string_view id, const ParsedFile& parsed);

// About how much text the edges of a file's imports take, were each import
// to become an edge.
size_t import_edges_room(std::string_view id, const ParsedFile& parsed);

// Readies `out` (emptied) for a map's text of about `bytes`: room for it
// and half as much again, its memory backed now rather than as the text is
// written, so that another thread can take that cost while the map is
// built.
void ready_map_text(std::string& out, size_t bytes);

// Files are visited in id order, so the edges come out the same for the same
// project. `files` of the result is the number of entries handed in.
ProjectMap build_module_graph(const std::filesystem::path& root, std::vector<GraphFile> files,
                              bool truncated, uint64_t took_ms, std::vector<std::string> changed);

}  // namespace qv
