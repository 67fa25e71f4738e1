/*
 * Runs try_pick_new_latent_constraint over a table of cases and checks the index and value it
 * writes. A latent value counts only if it is strictly below both 0 and the smallest enforced
 * value, and beyond its own rounding bound.
 */
#include "glm/sparse_optimization/latent_off_constraint_computation.hpp"

#include <vector>

#include <gtest/gtest.h>

#include "testing/array_builders.hpp"

namespace telka::glmso {
namespace {

using telka::testkit::vector_of;

// An index of -1 stands for no pick, and value is then the threshold itself: 0, or the most
// violated enforced value, as with -0.5 below. Of equal latent values the first wins.
struct pick_case {
  char const* name;
  std::vector<double> enforced;
  std::vector<double> latent;
  std::vector<double> rounding;
  long index;
  double value;
};

TEST(latent_constraint_pick, the_strongest_latent_value_below_threshold_and_rounding) {
  std::vector<pick_case> cases{
      {"the smallest negative value", {}, {0.5, -0.25, -1.0, -1.0}, {}, 2, -1.0},
      {"none below 0", {}, {0.5, 0.0, 1.0}, {}, -1, 0.0},
      {"below the most violated enforced value only", {0.2, -0.5}, {-0.25, -0.75}, {}, 1, -0.75},
      {"nothing beyond the violation", {-0.5}, {-0.25}, {}, -1, -0.5},
      // A copy of an on feature: lambda - |g| = -1.8e-15 where 1.8e-14 is
      // the rounding of lambda + |g|.
      {"rounding-level values do not count", {}, {-1.8e-15, -1e-3}, {1.8e-14, 1.8e-14}, 1, -1e-3},
      {"a rounding-level value alone", {}, {-1.8e-15}, {1.8e-14}, -1, 0.0},
      {"a value beyond its rounding", {}, {-1.8e-13}, {1.8e-14}, 0, -1.8e-13},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    auto enforced = vector_of(c.enforced);
    auto latent = vector_of(c.latent);
    auto rounding = vector_of(c.rounding);
    // No case expects 7, so an output left unwritten fails the comparison.
    long index = 7;
    double value = 7.0;
    try_pick_new_latent_constraint(index, value, enforced.cview(), latent.cview(), rounding.cview());
    EXPECT_EQ(index, c.index);
    EXPECT_EQ(value, c.value);
  }
}

} // namespace
} // namespace telka::glmso
