// Where an undecorated window is grabbed to resize it: a thin band along each
// side, widened near the corners so that a diagonal drag is easy to hit.
#pragma once

namespace qv {

enum class WindowEdge {
  kNone,
  kNorthWest,
  kNorth,
  kNorthEast,
  kWest,
  kEast,
  kSouthWest,
  kSouth,
  kSouthEast
};

inline constexpr int kResizeBand = 5;
inline constexpr int kResizeCorner = 16;

// The edge under the point (x, y) of a window of the given size.
WindowEdge window_edge_at(int width, int height, double x, double y);

}  // namespace qv
