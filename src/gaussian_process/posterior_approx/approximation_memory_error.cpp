/*
 * Estimates the memory a set of approximation points takes and defines the exception that reports
 * a set too large.
 */
#include "gaussian_process/posterior_approx/approximation_memory_error.hpp"

#include <fmt/format.h>

namespace telka::gprpx {

double approximation_bytes(long g, long n, long p) noexcept {
  double gd = static_cast<double>(g), nd = static_cast<double>(n), pd = static_cast<double>(p);
  double factor = nd * (nd + 1) / 2;
  double auxiliaries = factor + pd * (pd + 1) / 2 + 2;
  double grid = (2 * pd + 2) + 1 + 2;
  double intermediates = 2 * (factor + nd + nd * pd + pd + 1);
  // Multiplied by gd below, this gives g(g + 1)/2 entries of two numbers, so the total grows with
  // the square of g.
  double surplus_matrix = 2 * (gd + 1) / 2;
  // For g = 1, n = 2, p = 1 the sum is 6 + 7 + 18 + 2 = 33 doubles, or 264 bytes.
  return 8.0 * gd * (auxiliaries + grid + intermediates + surplus_matrix);
}

approximation_memory_error::approximation_memory_error(long points, double bytes)
    : std::runtime_error(fmt::format("the posterior approximation needs more than {} points", points)), points(points),
      bytes(bytes) {}

} // namespace telka::gprpx
