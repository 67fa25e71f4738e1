#include "math_backend/custom/lane_products.hpp"

#include <cstring>

#include "math_backend/custom/dispatched_kernel.hpp"
#include "math_backend/custom/quad.hpp"

namespace telka::mbkcst {

namespace {

// The products of 4Q observations. The Q sums of a pair are independent, so
// that sixteen observations keep the adder busy where the four of a single
// vector wait on every addition.
template <int Q>
  requires(Q == 1 || Q == 4)
[[gnu::always_inline]] inline void lane_products(part_layout a, part_layout b, double const* ia, double const* ib,
                                                 long ld, double* out, long ldo) {
  long pair = 0;
  for (long i = 0; i < a.parts; ++i) {
    long wi = a.part_rows(i);
    for (long j = i; j < a.parts; ++j, ++pair) {
      long wj = b.part_rows(j);
      double const* x = ia + ld * (a.offsets[i] + wi - wj);
      double const* y = ib + ld * b.offsets[j];
      // Named sums, so that they stay in registers.
      quad s0 = {}, s1 = {}, s2 = {}, s3 = {};
      auto add = [&](quad& sum, long r, long q) {
        quad u, v;
        std::memcpy(&u, y + ld * r + 4 * q, sizeof u);
        std::memcpy(&v, x + ld * r + 4 * q, sizeof v);
        sum += u * v;
      };
      for (long r = 0; r < wj; ++r) {
        add(s0, r, 0);
        if constexpr (Q == 4) {
          add(s1, r, 1);
          add(s2, r, 2);
          add(s3, r, 3);
        }
      }
      quad const sums[4] = {s0, s1, s2, s3};
      for (long q = 0; q < Q; ++q)
        for (long c = 0; c < 4; ++c) out[pair + (4 * q + c) * ldo] = sums[q][c];
    }
  }
}

} // namespace

// Also compiled for the wider vector units and chosen when the processor has
// them.
VORN_DISPATCHED_KERNEL void sixteen_lane_products(part_layout a, part_layout b, double const* ia, double const* ib,
                                                  long ld, double* out, long ldo) {
  lane_products<4>(a, b, ia, ib, ld, out, ldo);
}

VORN_DISPATCHED_KERNEL void four_lane_products(part_layout a, part_layout b, double const* ia, double const* ib,
                                               long ld, double* out, long ldo) {
  lane_products<1>(a, b, ia, ib, ld, out, ldo);
}

} // namespace telka::mbkcst
