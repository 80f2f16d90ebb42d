// What the scan tests look up in a scan's result.
#pragma once

#include <string>

#include "organizer/scan.h"

namespace qv::organizer {

// The finding with `id`, or null.
inline const Finding* finding(const ScanResult& r, const std::string& id) {
  for (const Finding& f : r.findings)
    if (f.id == id) return &f;
  return nullptr;
}

}  // namespace qv::organizer
