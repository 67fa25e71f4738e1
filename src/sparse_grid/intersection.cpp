#include "sparse_grid/intersection.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <numeric>

#include "base/math/log2_down.hpp"
#include "sparse_grid/refinement.hpp"

namespace telka::sgdb {

namespace {

bool coincides(double x, double y) { return !std::isfinite(std::abs(100000 / (x - y))); }

} // namespace

long compute_intersection(long max_level, double x) {
  // A NaN coordinate would pass every coincidence test; it is no node, so
  // that what is computed from it stays NaN.
  if (std::isnan(x)) return no_intersection;
  if (coincides(x, 0.5)) return 1;
  if (max_level <= 1) return no_intersection;
  if (x < 0) return coincides(x, 0) ? 2 : no_intersection;
  if (x > 1) return coincides(x, 1) ? 3 : no_intersection;
  // No node lies beyond the last level, and the table ends there.
  long a = std::min(max_level, max_level_count);
  double theta = std::acos(1 - 2 * x);
  long c = 1L << (a - 1);
  // theta is in [0, pi], so j is in [0, c]; NaN never gets here.
  long j = std::lround(theta * static_cast<double>(c) / std::numbers::pi);
  long g = std::gcd(j, c);
  long reduced = j / g;
  long f = c / g;
  long level = f >= 2 ? basmt::log2_down(f) + 1 : 2;
  long index = f >= 2 ? (reduced - 1) / 2 : (reduced != 0 ? 1 : 0);
  if (!coincides(x, get_refinement_node(get_refinements(level), index))) return no_intersection;
  return (1L << (level - 1)) + index;
}

void compute_intersection_vector(n_array_view<long, 1> codes, long max_level, n_array_view<double const, 1> x) {
  for (long k = 0; k < x.size(); ++k) codes[k] = compute_intersection(max_level, x[k]);
}

long unpack_intersection_level(long code) {
  if (code < 1) return std::numeric_limits<std::int64_t>::max();
  return basmt::log2_down(code) + 1;
}

long unpack_intersection_refinement(long code) {
  if (code < 1) return no_intersection;
  return code - (1L << basmt::log2_down(code));
}

long min_intersection_delta(n_array_view<long const, 1> levels, n_array_view<long const, 1> codes) {
  long delta = std::numeric_limits<std::int64_t>::max();
  for (long k = 0; k < levels.size(); ++k) {
    long d;
    if (levels[k] == 1) {
      d = 0;
    } else if (codes[k] == no_intersection) {
      d = std::numeric_limits<std::int64_t>::max();
    } else {
      d = unpack_intersection_level(codes[k]) - levels[k];
    }
    delta = std::min(delta, d);
  }
  return delta;
}

bool are_refinements_nonzero(n_array_view<long const, 1> levels, n_array_view<long const, 1> codes) {
  for (long k = 0; k < levels.size(); ++k) {
    if (codes[k] != no_intersection && unpack_intersection_level(codes[k]) < levels[k]) return false;
  }
  return true;
}

} // namespace telka::sgdb
