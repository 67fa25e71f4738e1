#include "math_backend/custom/pairwise_products.hpp"

#include <cstring>

#include "math_backend/custom/dispatched_kernel.hpp"
#include "math_backend/custom/quad.hpp"

namespace telka::mbkcst {

// Bound by its stores, so it is also compiled for the wider vector units and
// chosen when the processor has them.
VORN_DISPATCHED_KERNEL void compute_pairwise_products(double const* x, std::int64_t ld, std::int64_t p,
                                                      std::int64_t count, double* out) {
  for (std::int64_t i = 0; i < count; ++i) {
    double const* xi = x + i * ld;
    for (std::int64_t e = 0; e < p; ++e) {
      double xe = xi[e];
      std::int64_t h = e;
      for (; h + 4 <= p; h += 4) {
        quad v;
        std::memcpy(&v, xi + h, sizeof v);
        v *= xe;
        std::memcpy(out, &v, sizeof v);
        out += 4;
      }
      for (; h < p; ++h) *out++ = xe * xi[h];
    }
  }
}

} // namespace telka::mbkcst
