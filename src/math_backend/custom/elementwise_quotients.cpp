#include "math_backend/custom/elementwise_quotients.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "math_backend/custom/dispatched_kernel.hpp"
#include "math_backend/custom/quad.hpp"

namespace telka::mbkcst {

namespace {

// The bits of a quad, for the tests and masks on its exponents.
using quad_bits = std::int64_t __attribute__((vector_size(4 * sizeof(std::int64_t))));

} // namespace

// Each loop is also compiled for the wider vector units, chosen when the
// processor has them.

VORN_DISPATCHED_KERNEL void divide_elements(double const* from, double const* divisor, long count, double* to) {
  long i = 0;
  for (; i + 4 <= count; i += 4) {
    quad v, w;
    std::memcpy(&v, from + i, sizeof v);
    std::memcpy(&w, divisor + i, sizeof w);
    v /= w;
    std::memcpy(to + i, &v, sizeof v);
  }
  for (; i < count; ++i) to[i] = from[i] / divisor[i];
}

VORN_DISPATCHED_KERNEL void divide_magnitudes(double const* from, double const* divisor, long count, double* to) {
  long i = 0;
  for (; i + 4 <= count; i += 4) {
    quad_bits bits;
    std::memcpy(&bits, from + i, sizeof bits);
    bits &= std::numeric_limits<std::int64_t>::max();
    quad v, w;
    std::memcpy(&v, &bits, sizeof v);
    std::memcpy(&w, divisor + i, sizeof w);
    v /= w;
    std::memcpy(to + i, &v, sizeof v);
  }
  for (; i < count; ++i) to[i] = std::fabs(from[i]) / divisor[i];
}

VORN_DISPATCHED_KERNEL void center_and_divide(double const* from, double mean, double scale, long count, double* to) {
  long i = 0;
  for (; i + 4 <= count; i += 4) {
    quad v;
    std::memcpy(&v, from + i, sizeof v);
    v = (v - mean) / scale;
    std::memcpy(to + i, &v, sizeof v);
  }
  for (; i < count; ++i) to[i] = (from[i] - mean) / scale;
}

} // namespace telka::mbkcst
