#include "math_backend/custom/block_sums.hpp"

#include <cstring>

#include "math_backend/custom/dispatched_kernel.hpp"

namespace telka::mbkcst {

// The pass is bound by its arithmetic, so it is also compiled for the wider
// vector units, chosen when the processor has them: the same
// multiplications and additions in the same order, four observations at a
// time instead of two.
VORN_DISPATCHED_KERNEL void accumulate_block_sums(double const* __restrict zt, long stride, long np,
                                                  double const* __restrict coefficients,
                                                  double (&out)[6][block_sum_observations]) {
  // Local sums: the compiler then knows that no store to them changes z.
  double sums[6][block_sum_observations] = {};
  for (long k = 0; k < np; ++k) {
    double const* z = zt + k * stride;
    double const* c = coefficients + 6 * k;
    double c0 = c[0], c1 = c[1], c2 = c[2], l0 = c[3], l1 = c[4], l2 = c[5];
    for (long i = 0; i < block_sum_observations; ++i) {
      double zi = z[i], square = zi * zi;
      sums[0][i] += zi * c0;
      sums[1][i] += zi * c1;
      sums[2][i] += zi * c2;
      sums[3][i] += square * l0;
      sums[4][i] += square * l1;
      sums[5][i] += square * l2;
    }
  }
  std::memcpy(out, sums, sizeof sums);
}

} // namespace telka::mbkcst
