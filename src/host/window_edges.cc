/*
 * Sorts a point into one of eight resize edges or none: it must first lie in a side's thin band,
 * and only then can the wider corner range make it diagonal.
 */
#include "host/window_edges.h"

namespace qv {

WindowEdge window_edge_at(int width, int height, double x, double y) {
  const bool left = x < kResizeBand, right = x >= width - kResizeBand;
  const bool top = y < kResizeBand, bottom = y >= height - kResizeBand;
  if (!left && !right && !top && !bottom) return WindowEdge::kNone;
  const bool near_left = x < kResizeCorner, near_right = x >= width - kResizeCorner;
  const bool near_top = y < kResizeCorner, near_bottom = y >= height - kResizeCorner;
  // Corners go before sides: (15, 2) is north-west, (16, 2) plain north.
  if (near_top && near_left) return WindowEdge::kNorthWest;
  if (near_top && near_right) return WindowEdge::kNorthEast;
  if (near_bottom && near_left) return WindowEdge::kSouthWest;
  if (near_bottom && near_right) return WindowEdge::kSouthEast;
  if (top) return WindowEdge::kNorth;
  if (bottom) return WindowEdge::kSouth;
  return left ? WindowEdge::kWest : WindowEdge::kEast;
}

}  // namespace qv
