/*
 * Stores a project's health snapshot as one JSON file and reads it back into tables by file id.
 * Writing and loading both pass the root through canonical_root before health_snapshot_path, so
 * they meet at the same file. Writing reports its failures, while reading falls back to empty
 * tables or default fields.
 */
#include "mcp/health.h"

#include <sys/stat.h>

#include <cerrno>

#include "base/appdata.h"
#include "base/files.h"
#include "base/utf8.h"

namespace qv {

std::string canonical_root(std::string_view root) { return utf8_lossy(resolved_root(root)); }

// The key is taken from the root as given, so callers pass the canonical form to reach the stored
// file.
std::filesystem::path health_snapshot_path(std::string_view root) {
  return app_data_dir() / "health" / (project_key(root) + ".json");
}

Status health_write(std::string_view root, const json& snapshot) {
  std::filesystem::path file = health_snapshot_path(canonical_root(root));
  // A data folder that cannot be made private (or is another user's) is
  // refused, never written into.
  if (auto data = ensure_app_data_dir(); !data.ok()) return Err(data.error());
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return Err(ec.message());
  return replace_file(file, to_text(snapshot));
}

HealthIndex parse_health_snapshot(std::string_view text) {
  HealthIndex index;
  json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return index;
  auto files = doc.find("files");
  if (files == doc.end() || !files->is_object()) return index;
  for (const auto& [id, entry] : files->items()) {
    // Both entries are made before the value's type is checked, so an id whose value is a string
    // still gets empty lists.
    std::vector<HealthProblem>& problems = index.problems[id];
    std::vector<std::string>& evidence = index.evidence[id];
    if (!entry.is_object()) continue;
    if (auto p = entry.find("problems"); p != entry.end() && p->is_array()) {
      for (const json& item : *p) {
        HealthProblem hp;
        if (item.is_object()) {
          // A negative number or the text "12" fails this test and leaves the line at 0.
          if (auto v = item.find("line"); v != item.end() && v->is_number_unsigned())
            hp.line = v->get<uint64_t>();
          if (auto v = item.find("message"); v != item.end() && v->is_string())
            hp.message = v->get<std::string>();
          if (auto v = item.find("kind"); v != item.end() && v->is_string())
            hp.kind = v->get<std::string>();
        }
        // An item that is not an object, such as 7, is still added with blank fields, which is
        // enough to keep file_health from answering "ok".
        problems.push_back(std::move(hp));
      }
    }
    if (auto e = entry.find("evidence"); e != entry.end() && e->is_array()) {
      for (const json& item : *e)
        if (item.is_string()) evidence.push_back(item.get<std::string>());
    }
  }
  return index;
}

HealthIndex load_health_snapshot(std::string_view root) {
  auto text = read_file_bytes(health_snapshot_path(canonical_root(root)));
  if (!text.ok()) return {};
  return parse_health_snapshot(*text);
}

}  // namespace qv
