/*
 * Runs a table of coefficients through the solver for a x^2 + b x + c = 0 and compares the real
 * roots, in ascending order, including linear, constant and repeated-root cases.
 */
#include "numeric/polynomial/quadratic_roots.hpp"

#include <vector>

#include <gtest/gtest.h>

namespace telka::nump {
namespace {

TEST(quadratic_roots, cases) {
  struct roots_case {
    double a, b, c;
    std::vector<double> roots;
  };
  for (auto const& q : {
           roots_case{1, -3, 2, {1, 2}},
           roots_case{1, -2, 1, {1}},
           roots_case{0, 2, -4, {2}},
           roots_case{1, 0, 1, {}},
           roots_case{0, 0, 1, {}},
           roots_case{-2, 0, 8, {-2, 2}},
           roots_case{1, 3, 2, {-2, -1}},
           // No cancellation in the small root.
           roots_case{1, -1e8, 1, {1e-8, 1e8}},
       }) {
    double storage[2] = {-99, -99};
    // Starts with room for two roots; the call shrinks the view to the number found, and a double
    // root counts once.
    n_array_view<double, 1> roots{storage, 2};
    compute_quadratic_roots(roots, q.a, q.b, q.c);
    ASSERT_EQ(roots.size(), static_cast<long>(q.roots.size())) << q.a << " " << q.b << " " << q.c;
    // With b = -1e8 the textbook formula subtracts two nearly equal numbers and loses the root
    // 1e-8, which this tight comparison would catch.
    for (long i = 0; i < roots.size(); ++i) EXPECT_DOUBLE_EQ(roots[i], q.roots[i]);
  }
}

} // namespace
} // namespace telka::nump
