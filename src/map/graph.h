// The module graph: nodes for files, outside packages and missing modules,
// edges for the imports, each file's problems and the health statuses, with
// broken files marking their direct importers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "map/model.h"

namespace qv {

// One parsed file handed to the graph; `parsed` must outlive the call.
struct GraphFile {
  std::string id;
  SourceLanguage language;
  const ParsedFile* parsed;
};

// Files are visited in id order, so the edges come out the same for the same
// project. `files` of the result is the number of entries handed in.
ProjectMap build_module_graph(const std::filesystem::path& root, std::vector<GraphFile> files,
                              bool truncated, uint64_t took_ms, std::vector<std::string> changed);

}  // namespace qv
