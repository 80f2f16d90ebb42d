// What the map tests read back from a built map.
#pragma once

#include <string>
#include <vector>

#include "map/model.h"

namespace qv {

// The ids of the map's nodes, in the map's order.
inline std::vector<std::string> node_ids(const ProjectMap& m) {
  std::vector<std::string> ids;
  for (const auto& n : m.nodes) ids.push_back(n.id);
  return ids;
}

}  // namespace qv
