#include "math_backend/custom/column_statistics.hpp"

#include <cfloat>
#include <cmath>

namespace telka::mbkcst {

namespace {

// Whether the power of two nearest below a column's largest deviation has a
// reciprocal that is a double (and the deviations are scaled at all).
bool has_reciprocal_scale(double largest) {
  return largest > 0.0 && largest <= DBL_MAX && std::ilogb(largest) >= -1023;
}

} // namespace

// The compensation's branch (which of the running sum and the term is the
// larger) follows the data and is mispredicted often: both corrections are
// formed and the lane's own one is selected, the same operations as the
// branch would run. The deviations are multiplied by the scale's
// reciprocal, which rounds the same exact quotient once as the division
// does. Also compiled for the wider vector units, chosen when the processor
// has them.
__attribute__((target_clones("avx2", "default"))) bool compute_four_column_statistics(double const* const* columns,
                                                                                        long n, bool center,
                                                                                        bool rescale, double* means,
                                                                                        double* norms) {
  using quad = double __attribute__((vector_size(4 * sizeof(double))));
  double const *x0 = columns[0], *x1 = columns[1], *x2 = columns[2], *x3 = columns[3];
  // The lambdas write in place: a vector returned by value would change the
  // calling convention between the clones.
  auto row = [&](long i, quad& v) { v = quad{x0[i], x1[i], x2[i], x3[i]}; };
  auto magnitude = [](quad const& v, quad& m) {
    m = quad{std::fabs(v[0]), std::fabs(v[1]), std::fabs(v[2]), std::fabs(v[3])};
  };
  quad mean = {0.0, 0.0, 0.0, 0.0};
  if (center) {
    // neumaier_sum::add in each lane.
    quad s = {0.0, 0.0, 0.0, 0.0}, c = {0.0, 0.0, 0.0, 0.0};
    for (long i = 0; i < n; ++i) {
      quad x, ms, mx;
      row(i, x);
      quad t = s + x;
      quad larger_sum = (s - t) + x, larger_term = (x - t) + s;
      magnitude(s, ms);
      magnitude(x, mx);
      c += ms >= mx ? larger_sum : larger_term;
      s = t;
    }
    mean = (s + c) / static_cast<double>(n);
  }
  for (int k = 0; k < 4; ++k) means[k] = mean[k];
  if (!rescale) return true;
  // A NaN deviation compares false and leaves the largest as it was.
  quad largest = {-DBL_MAX, -DBL_MAX, -DBL_MAX, -DBL_MAX};
  for (long i = 0; i < n; ++i) {
    quad x, e;
    row(i, x);
    magnitude(x - mean, e);
    largest = e > largest ? e : largest;
  }
  if (!(has_reciprocal_scale(largest[0]) && has_reciprocal_scale(largest[1]) && has_reciprocal_scale(largest[2]) &&
        has_reciprocal_scale(largest[3]))) {
    return false;
  }
  quad reciprocal;
  for (int k = 0; k < 4; ++k) reciprocal[k] = std::ldexp(1.0, -std::ilogb(largest[k]));
  quad squares = {0.0, 0.0, 0.0, 0.0};
  for (long i = 0; i < n; ++i) {
    quad x;
    row(i, x);
    quad d = (x - mean) * reciprocal;
    squares += d * d;
  }
  for (int k = 0; k < 4; ++k) norms[k] = std::sqrt(squares[k]) * std::ldexp(1.0, std::ilogb(largest[k]));
  return true;
}

} // namespace telka::mbkcst
