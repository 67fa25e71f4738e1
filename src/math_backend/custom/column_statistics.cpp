#include "math_backend/custom/column_statistics.hpp"

#include <cfloat>
#include <cmath>

#include "math_backend/custom/dispatched_kernel.hpp"
#include "math_backend/custom/quad.hpp"

namespace telka::mbkcst {

namespace {

// Whether the power of two nearest below a column's largest deviation has a
// reciprocal that is a double (and the deviations are scaled at all).
bool has_reciprocal_scale(double largest) {
  return largest > 0.0 && largest <= DBL_MAX && std::ilogb(largest) >= -1023;
}

constexpr int quads = column_group_width / 4;
constexpr long doubles_per_line = 64 / sizeof(double);

} // namespace

// The compensation's branch (which of the running sum and the term is the
// larger) follows the data and is mispredicted often. Both of its
// corrections are the exact rounding error of the running sum's addition,
// which the branch-free two-sum forms as well (in fewer operations than the
// two corrections and a selection), so each lane's sum is the Neumaier
// sum's to the bit; where an addition overflows or meets an infinity both
// end in NaN. The deviations are multiplied by the scale's
// reciprocal, which rounds the same exact quotient once as the division
// does. Also compiled for the wider vector units, chosen when the processor
// has them.
VORN_DISPATCHED_KERNEL unsigned compute_column_group_statistics(double const* const* columns, long n, bool center,
                                                                bool rescale, double* means, double* norms,
                                                                double const* const* next_columns) {
  // The lambda writes in place: a vector returned by value would change the
  // calling convention between the clones.
  auto row = [&](long i, int q, quad& v) {
    double const* const* c = columns + 4 * q;
    v = quad{c[0][i], c[1][i], c[2][i], c[3][i]};
  };
  // The sums and, in the same pass, each column's smallest and largest
  // value: the largest deviation from the mean is the larger of
  // largest - mean and mean - smallest, as x - mean rounds monotonically in
  // x. A NaN compares false and leaves them as they were.
  quad mean[quads], low[quads], high[quads];
  for (int q = 0; q < quads; ++q) {
    mean[q] = quad{0.0, 0.0, 0.0, 0.0};
    low[q] = quad{INFINITY, INFINITY, INFINITY, INFINITY};
    high[q] = -low[q];
  }
  // neumaier_sum::add in each lane, by two-sum.
  quad s[quads], c[quads];
  for (int q = 0; q < quads; ++q) s[q] = c[q] = quad{0.0, 0.0, 0.0, 0.0};
  for (long i = 0; i < n; ++i) {
    // One cache line of the next group a row: over the n rows, all of its
    // columns.
    if (next_columns != nullptr)
      __builtin_prefetch(next_columns[i % column_group_width] + i / column_group_width * doubles_per_line);
#pragma GCC unroll 4
    for (int q = 0; q < quads; ++q) {
      quad x;
      row(i, q, x);
      low[q] = x < low[q] ? x : low[q];
      high[q] = x > high[q] ? x : high[q];
      if (center) {
        quad t = s[q] + x, z = t - s[q];
        c[q] += (s[q] - (t - z)) + (x - z);
        s[q] = t;
      }
    }
  }
  if (center)
    for (int q = 0; q < quads; ++q) mean[q] = (s[q] + c[q]) / static_cast<double>(n);
  for (int q = 0; q < quads; ++q)
    for (int k = 0; k < 4; ++k) means[4 * q + k] = mean[q][k];
  if (!rescale) return 0;
  // -DBL_MAX where every deviation is NaN, as for a maximum over them.
  quad largest[quads];
  for (int q = 0; q < quads; ++q) {
    quad above = high[q] - mean[q], below = mean[q] - low[q];
    quad floor = {-DBL_MAX, -DBL_MAX, -DBL_MAX, -DBL_MAX};
    largest[q] = above > floor ? above : floor;
    largest[q] = below > largest[q] ? below : largest[q];
  }
  unsigned scaled = 0;
  quad reciprocal[quads];
  for (int q = 0; q < quads; ++q) {
    bool valid = true;
    for (int k = 0; k < 4; ++k) valid = valid && has_reciprocal_scale(largest[q][k]);
    // A quad left out is scaled by 1: its sums are formed and not used.
    for (int k = 0; k < 4; ++k) reciprocal[q][k] = valid ? std::ldexp(1.0, -std::ilogb(largest[q][k])) : 1.0;
    scaled |= valid ? 1u << q : 0u;
  }
  if (scaled == 0) return 0;
  quad squares[quads];
  for (int q = 0; q < quads; ++q) squares[q] = quad{0.0, 0.0, 0.0, 0.0};
  for (long i = 0; i < n; ++i) {
#pragma GCC unroll 4
    for (int q = 0; q < quads; ++q) {
      quad x;
      row(i, q, x);
      quad d = (x - mean[q]) * reciprocal[q];
      squares[q] += d * d;
    }
  }
  for (int q = 0; q < quads; ++q) {
    if ((scaled & (1u << q)) == 0) continue;
    for (int k = 0; k < 4; ++k)
      norms[4 * q + k] = std::sqrt(squares[q][k]) * std::ldexp(1.0, std::ilogb(largest[q][k]));
  }
  return scaled;
}

} // namespace telka::mbkcst
