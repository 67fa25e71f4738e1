#include "math_backend/custom/scaled_columns.hpp"

#include <cstring>

#include "math_backend/custom/dispatched_kernel.hpp"
#include "math_backend/custom/quad.hpp"

namespace telka::mbkcst {

// The loop is bound by its loads and stores: it is also compiled for the
// wider vector units, chosen when the processor has them.
VORN_DISPATCHED_KERNEL void copy_scaled_columns(double const* x, long ldx, long n, double const* w, long w_stride,
                                                long rows, double* out, long ld) {
  for (long i = 0; i < n; ++i) {
    double wi = w[i * w_stride];
    double const* column = x + i * ldx;
    double* target = out + i * ld;
    long f = 0;
    for (; f + 4 <= rows; f += 4) {
      quad v;
      std::memcpy(&v, column + f, sizeof v);
      v *= wi;
      std::memcpy(target + f, &v, sizeof v);
    }
    for (; f < rows; ++f) target[f] = column[f] * wi;
  }
}

} // namespace telka::mbkcst
