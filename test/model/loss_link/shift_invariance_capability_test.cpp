#include <cfloat>
#include <cmath>

#include <gtest/gtest.h>

#include "model/loss_link/l2_loss_link.hpp"
#include "model/loss_link/multinomial_logistic_loss_link.hpp"
#include "n_array/n_array.hpp"
#include "n_array/type/packed_matrix_view.hpp"

namespace telka::mdll {
namespace {

// Checks a link's declaration against its losses and curvature at a few
// samples. A link that declares shift invariance keeps every sample's loss
// when all its predictors move by one amount, and every row of its
// curvature blocks sums to zero (the blocks annihilate the all-ones
// vector); a link that does not is told apart by its losses, which move by
// far more than rounding.
void expect_shift_invariance(multilinear_loss_link const& link, bool shift_invariant) {
  EXPECT_EQ(link.has_shift_invariant_loss(), shift_invariant);
  constexpr long n = 4;
  constexpr double shift = 0.75;
  n_array<double, 1> y{0.0, 1.0, 0.0, 1.0};
  long d = link.domain_extent();
  n_array<double, 2> eta(d, n), moved(d, n);
  for (long r = 0; r < d; ++r)
    for (long s = 0; s < n; ++s) {
      eta(r, s) = 0.25 * static_cast<double>(s - r) - 0.5;
      moved(r, s) = eta(r, s) + shift;
    }
  auto value_at = [&](n_array<double, 2> const& at) {
    auto workspace = link.make_workspace(n);
    EXPECT_TRUE(link.compute_workspace(at.cview(), workspace.get()));
    n_array<double, 1> value(n);
    EXPECT_TRUE(link.compute_value_vector(workspace.get(), y.cview(), at.cview(), value.view()));
    return value;
  };
  auto before = value_at(eta), after = value_at(moved);
  // A log-sum-exp over K classes of predictors below 2 in magnitude: each
  // loss rounds within a few K eps of its size, which is at most 4.
  double rounding = 16.0 * static_cast<double>(link.full_domain_extent()) * DBL_EPSILON * 4.0;
  bool invariant = true;
  for (long s = 0; s < n; ++s) invariant = invariant && std::fabs(after(s) - before(s)) <= rounding;
  EXPECT_EQ(invariant, shift_invariant);
  if (!shift_invariant) return;
  auto workspace = link.make_workspace(n);
  ASSERT_TRUE(link.compute_workspace(eta.cview(), workspace.get()));
  n_array<double, 2> d2(d * (d + 1) / 2, n);
  ASSERT_TRUE(link.compute_derivative2_matrix(workspace.get(), y.cview(), eta.cview(), d2.view()));
  for (long s = 0; s < n; ++s)
    for (long a = 0; a < d; ++a) {
      double row = 0.0;
      for (long b = 0; b < d; ++b) row += d2(a <= b ? lint::pair_index(d, a, b) : lint::pair_index(d, b, a), s);
      // Entries p_a (delta_ab - p_b) below 1/4, summed over D classes.
      EXPECT_LE(std::fabs(row), 4.0 * static_cast<double>(d) * DBL_EPSILON) << s << " " << a;
    }
}

// A link with a reference class has a fixed predictor that the shift does
// not move, and the squared error has no softmax.
TEST(shift_invariance_capability, holds_for_the_links_that_declare_it) {
  {
    SCOPED_TRACE("l2");
    expect_shift_invariance(l2_loss_link(), false);
  }
  struct classes {
    long k, references;
    bool shift_invariant;
  };
  for (classes c : {classes{2, 1, false}, classes{3, 1, false}, classes{2, 0, true}, classes{3, 0, true},
                    classes{5, 0, true}}) {
    SCOPED_TRACE(testing::Message() << c.k << " classes, " << c.references << " reference");
    expect_shift_invariance(multinomial_logistic_loss_link(c.k, c.references), c.shift_invariant);
  }
}

} // namespace
} // namespace telka::mdll
