/*
 * Checks the transform from samples at the Chebyshev nodes to the coefficients of the Chebyshev
 * series through them, and its inverse. Samples of known polynomials must give their exact
 * expansions, while random samples must survive the round trip and be met by the series itself.
 */
#include "numeric/transform/discrete_chebyshev_transform.hpp"

#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "numeric/polynomial/chebyshev.hpp"

namespace telka::numtr {
namespace {

using vec = std::vector<double>;

n_array_view<double, 1> view(vec& v) { return {v.data(), static_cast<long>(v.size())}; }
// The view does not own its data. A temporary vector passed here lives until the end of the full
// expression, which is long enough for a transform called in it.
n_array_view<double const, 1> cview(vec const& v) { return {v.data(), static_cast<long>(v.size())}; }

vec nodes(long n) {
  vec x(n);
  nump::compute_chebyshev_nodes(view(x));
  return x;
}

TEST(discrete_chebyshev_transform, two_samples) {
  vec out(2);
  compute_discrete_chebyshev_transform(view(out), cview({3.0, 7.0}));
  // The series 5 + 2x takes the value 3 at x = -1 and 7 at x = 1.
  EXPECT_EQ(out, (vec{5.0, 2.0}));
}

TEST(discrete_chebyshev_transform, samples_of_a_chebyshev_polynomial_give_its_unit_vector) {
  vec x = nodes(9), samples(9), out(9);
  // 4x^3 - 3x is T_3, so only coefficient 3 may differ from zero.
  for (long i = 0; i < 9; ++i) samples[i] = 4 * std::pow(x[i], 3) - 3 * x[i];
  compute_discrete_chebyshev_transform(view(out), cview(samples));
  for (long k = 0; k < 9; ++k) EXPECT_NEAR(out[k], k == 3 ? 1.0 : 0.0, 1e-15) << k;
}

TEST(discrete_chebyshev_transform, polynomials_give_their_chebyshev_expansion) {
  // x^2 = (T_0 + T_2) / 2 and x^4 = (3 T_0 + 4 T_2 + T_4) / 8, at 6 nodes.
  vec x = nodes(6), samples(6), out(6);
  for (long i = 0; i < 6; ++i) samples[i] = 2 * x[i] * x[i] - std::pow(x[i], 4);
  compute_discrete_chebyshev_transform(view(out), cview(samples));
  // 2x^2 gives T_0 + T_2, from which the expansion of x^4 is subtracted. The degree 4 is below the
  // node count 6, so the expansion is determined by the samples.
  vec expected{1 - 3.0 / 8, 0, 1 - 0.5, 0, -1.0 / 8, 0};
  for (long k = 0; k < 6; ++k) EXPECT_NEAR(out[k], expected[k], 1e-15) << k;
}

TEST(discrete_chebyshev_transform, inverse_recovers_the_samples_and_the_series_interpolates) {
  // The fixed seed repeats the same samples on every run.
  std::mt19937 random(7);
  std::uniform_real_distribution<double> uniform(-2, 2);
  for (long n : {2L, 3L, 4L, 17L, 65L}) {
    vec samples(n), coefficients(n), back(n);
    for (auto& s : samples) s = uniform(random);
    compute_discrete_chebyshev_transform(view(coefficients), cview(samples));
    compute_discrete_chebyshev_inverse_transform(view(back), cview(coefficients));
    vec x = nodes(n);
    for (long i = 0; i < n; ++i) {
      EXPECT_NEAR(back[i], samples[i], 1e-14) << n << " " << i;
      // Independently of the inverse: the series through the samples.
      EXPECT_NEAR(nump::evaluate_from_chebyshev_coefficients(cview(coefficients), x[i]), samples[i], 1e-13)
          << n << " " << i;
    }
  }
}

// With one sample the series is the constant T_0 term, so both directions return their input.
TEST(discrete_chebyshev_transform, one_sample_is_copied) {
  vec out(1);
  compute_discrete_chebyshev_transform(view(out), cview({4.5}));
  EXPECT_EQ(out[0], 4.5);
  compute_discrete_chebyshev_inverse_transform(view(out), cview({-1.5}));
  EXPECT_EQ(out[0], -1.5);
}

} // namespace
} // namespace telka::numtr
