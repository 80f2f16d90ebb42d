#pragma once

#include <chrono>
#include <cstdint>

namespace qv {

// Milliseconds since the Unix epoch by the wall clock (0 for a clock set
// before it): the stamps of stored records and of names made from the time.
inline uint64_t unix_time_ms() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return ms > 0 ? static_cast<uint64_t>(ms) : 0;
}

}  // namespace qv
