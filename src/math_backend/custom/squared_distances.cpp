#include "math_backend/custom/squared_distances.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "math_backend/custom/dispatched_kernel.hpp"
#include "math_backend/custom/quad.hpp"

namespace telka::mbkcst {

namespace {

constexpr std::int64_t lanes = 8;
static_assert(sizeof(octet) == lanes * sizeof(double));

} // namespace

// Eight points of x1 at a time, their coordinates transposed into lanes (the
// last group padded with zeros), against every point of x2: each lane sums
// its pair's squares in the scalar order, and the lanes are independent, so
// the sums are bound by throughput rather than by the latency of one chain
// of additions. Also compiled for the wider vector units.
VORN_DISPATCHED_WIDE_KERNEL void compute_squared_distances(double const* x1, std::int64_t d, std::int64_t n1,
                                                           double const* x2, std::int64_t n2, double* out,
                                                           std::int64_t ldo) {
  std::vector<double> group(static_cast<std::size_t>(d * lanes));
  for (std::int64_t i0 = 0; i0 < n1; i0 += lanes) {
    std::int64_t w = std::min(lanes, n1 - i0);
    std::fill(group.begin(), group.end(), 0.0);
    for (std::int64_t u = 0; u < w; ++u) {
      for (std::int64_t k = 0; k < d; ++k) group[k * lanes + u] = x1[(i0 + u) * d + k];
    }
    for (std::int64_t j = 0; j < n2; ++j) {
      double const* b = x2 + j * d;
      octet s = {};
      for (std::int64_t k = 0; k < d; ++k) {
        octet t;
        std::memcpy(&t, group.data() + k * lanes, sizeof t);
        t -= b[k];
        s += t * t;
      }
      double* to = out + i0 + j * ldo;
      if (w == lanes) {
        std::memcpy(to, &s, sizeof s);
      } else {
        for (std::int64_t u = 0; u < w; ++u) to[u] = s[u];
      }
    }
  }
}

} // namespace telka::mbkcst
