#include <algorithm>
#include <cmath>
#include <limits>

#include "base/assert/assert.hpp"
#include "programming/quadratic/step_computation.hpp"

namespace telka::prgq {

namespace {
constexpr double epsilon = std::numeric_limits<double>::epsilon();
constexpr double parallel_factor = 1000.0 * epsilon;
}

line_search_result line_search(candidate_step_descriptor const& candidate) {
  auto const& program = *candidate.program;
  auto a = program.constraint_matrix;
  long n = a.rows();
  long m1 = program.bound_matrix.columns();
  line_search_result best{std::numeric_limits<double>::infinity(), 0, -1};
  bool direction_is_finite = is_finite_vector(candidate.direction);
  for (long i = 0; i < candidate.inactive.extent(0); ++i) {
    if (!candidate.skipped.empty() && candidate.skipped(i) != 0) continue;
    long d = candidate.inactive(i);
    double constraint_value = candidate.inactive_values(i);
    auto [e, magnitude] = multiply_normal(a, candidate.support, d, candidate.direction, direction_is_finite);
    // Parallel to the constraint: e below 2^-52, or within 1000 units of
    // rounding of its terms, as a direction along a bound is of the bound
    // opposite to it (normals antiparallel to 4e-15 rad, an equality written
    // as two inequalities, in a step program of the sparse fit).
    if (std::fabs(e) < epsilon || std::fabs(e) <= parallel_factor * magnitude) continue;
    double ratio;
    signed char sign;
    if (d < m1) {
      if (e < 0.0) {
        double l = program.bound_matrix(0, d);
        ratio = (l - std::max(constraint_value, l)) / e;
        sign = 1;
      } else {
        double b = program.bound_matrix(1, d);
        // Rounding at the bound is no infeasibility: an iterate that a
        // blocked step put on the bound and later steps moved along it
        // carries n units of rounding of the steps' sizes (seen: 3.4e-16
        // beyond a bound at 0 in a penalty step program of 20 variables),
        // and one ulp of a large bound.
        double tolerance = static_cast<double>(n) * epsilon * std::max(1.0, std::fabs(b));
        TELKA_ASSERT(constraint_value <= b + tolerance);
        ratio = (b - std::min(constraint_value, b)) / e;
        sign = -1;
      }
    } else {
      if (e < 0.0) continue;
      double u = program.upper_bound_vector(d - m1);
      ratio = (u - std::min(constraint_value, u)) / e;
      sign = -1;
    }
    if (ratio < best.step) best = {ratio, sign, i};
  }
  return best;
}

} // namespace telka::prgq
