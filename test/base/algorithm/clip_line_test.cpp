/*
 * Checks that clip_line cuts a segment to an axis-aligned rectangle in place and reports whether a
 * part of it remains. A table covers the unit square, and two further tests take a rectangle off
 * the origin and a NaN end point. The coordinates are passed as variables that the call
 * overwrites, so each test reads the clipped ends back from its own arguments.
 */
#include "base/algorithm/clip_line.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace telka::algg {
namespace {

struct segment {
  double x0, y0, x1, y1;
};

struct clip_case {
  char const* name;
  segment in;
  bool inside;
  segment out; // the unchanged input when !inside
};

TEST(clip_line, against_the_unit_square) {
  std::vector<clip_case> cases = {
      {"horizontal through", {-1, 0.5, 2, 0.5}, true, {0, 0.5, 1, 0.5}},
      {"outside diagonal", {2, 2, 3, 3}, false, {2, 2, 3, 3}},
      {"vertical through", {0.5, -1, 0.5, 2}, true, {0.5, 0, 0.5, 1}},
      {"vertical outside", {1.5, -1, 1.5, 2}, false, {1.5, -1, 1.5, 2}},
      {"inside whole", {0.25, 0.25, 0.75, 0.5}, true, {0.25, 0.25, 0.75, 0.5}},
      {"point inside", {0.5, 0.5, 0.5, 0.5}, true, {0.5, 0.5, 0.5, 0.5}},
      {"point outside", {2, 0.5, 2, 0.5}, false, {2, 0.5, 2, 0.5}},
      {"reversed horizontal", {2, 0.5, -1, 0.5}, true, {1, 0.5, 0, 0.5}},
      {"diagonal through corners", {-1, -1, 2, 2}, true, {0, 0, 1, 1}},
      {"touches a corner", {1, 2, 2, 1}, false, {1, 2, 2, 1}},
      {"touches a corner at one point", {0, 2, 2, 0}, true, {1, 1, 1, 1}},
      {"misses beside the square", {-1, 1.5, 2, 1.6}, false, {-1, 1.5, 2, 1.6}},
      {"ends inside", {-1, 0.5, 0.5, 0.5}, true, {0, 0.5, 0.5, 0.5}},
      {"on the edge", {0, -1, 0, 2}, true, {0, 0, 0, 1}},
  };
  for (auto const& c : cases) {
    // The call overwrites its arguments, so it gets a copy and the table entry stays intact.
    segment s = c.in;
    bool inside = clip_line(s.x0, s.y0, s.x1, s.y1, 0, 0, 1, 1);
    EXPECT_EQ(inside, c.inside) << c.name;
    // The ends are compared after a miss too, which pins that a rejected segment comes back
    // unchanged.
    EXPECT_DOUBLE_EQ(s.x0, c.out.x0) << c.name;
    EXPECT_DOUBLE_EQ(s.y0, c.out.y0) << c.name;
    EXPECT_DOUBLE_EQ(s.x1, c.out.x1) << c.name;
    EXPECT_DOUBLE_EQ(s.y1, c.out.y1) << c.name;
  }
}

TEST(clip_line, a_rectangle_away_from_the_origin) {
  double x0 = 0, y0 = 0, x1 = 10, y1 = 5;
  // The y values 1 to 2 lie within -1 to 3, so only the x bounds cut here.
  ASSERT_TRUE(clip_line(x0, y0, x1, y1, 2, -1, 4, 3));
  // The segment is y = x / 2: it enters at x = 2 and leaves at x = 4.
  EXPECT_DOUBLE_EQ(x0, 2);
  EXPECT_DOUBLE_EQ(y0, 1);
  EXPECT_DOUBLE_EQ(x1, 4);
  EXPECT_DOUBLE_EQ(y1, 2);
}

TEST(clip_line, a_nan_coordinate_adds_no_bound) {
  double nan = std::numeric_limits<double>::quiet_NaN();
  // A NaN direction makes both x bounds NaN, which compare false: only the y
  // bounds clip.
  double x0 = 0.5, y0 = -1, x1 = nan, y1 = 2;
  ASSERT_TRUE(clip_line(x0, y0, x1, y1, 0, 0, 1, 1));
  // The start moves along the NaN direction to reach y = 0, so x0 loses its 0.5.
  EXPECT_TRUE(std::isnan(x0));
  EXPECT_DOUBLE_EQ(y0, 0);
  EXPECT_DOUBLE_EQ(y1, 1);
}

} // namespace
} // namespace telka::algg
