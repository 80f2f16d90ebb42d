/*
 * Runs points on both sides of the band and corner limits through window_edge_at, for one window
 * of 1000 by 640.
 */
#include "host/window_edges.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(WindowEdge, Table) {
  // The right band starts at 1000 - 5 = 995, so 994 is outside it; the right corner starts at 984,
  // so 983 on the bottom band is plain south.
  struct Case {
    double x, y;
    WindowEdge edge;
  } cases[] = {
      {500, 300, WindowEdge::kNone},      {5, 300, WindowEdge::kNone},
      {0, 300, WindowEdge::kWest},        {4.5, 300, WindowEdge::kWest},
      {999, 300, WindowEdge::kEast},      {995, 300, WindowEdge::kEast},
      {994, 300, WindowEdge::kNone},      {500, 0, WindowEdge::kNorth},
      {500, 639, WindowEdge::kSouth},     {0, 0, WindowEdge::kNorthWest},
      {15, 2, WindowEdge::kNorthWest},    {16, 2, WindowEdge::kNorth},
      {999, 10, WindowEdge::kNorthEast},  {2, 630, WindowEdge::kSouthWest},
      {990, 638, WindowEdge::kSouthEast}, {983, 638, WindowEdge::kSouth},
  };
  for (const Case& c : cases)
    EXPECT_EQ(window_edge_at(1000, 640, c.x, c.y), c.edge) << c.x << "," << c.y;
}

}  // namespace
}  // namespace qv
