#include "math_backend/custom/direction_products.hpp"

#include <algorithm>

#include "math_backend/custom/dispatched_kernel.hpp"

namespace telka::mbkcst {

namespace {

using pair = double __attribute__((vector_size(2 * sizeof(double))));

// Columns c .. c + 2P - 1 of x, two in the lanes of each of P vectors,
// against R directions: P R sums side by side, so that no addition waits
// on the one before it, each lane adding its products over k in order from
// 0 exactly as a plain dot product.
template <int P, int R>
[[gnu::always_inline]] inline void column_group_products(double const* x, long ldx, long length, double const* const* w, double* out,
                                  long ldo) {
  // The loops over P and R are unrolled so that the sums live in registers.
  pair s[P][R];
#pragma GCC unroll 4
  for (int p = 0; p < P; ++p)
#pragma GCC unroll 3
    for (int t = 0; t < R; ++t) s[p][t] = pair{0.0, 0.0};
  for (long k = 0; k < length; ++k) {
    pair xk[P];
#pragma GCC unroll 4
    for (int p = 0; p < P; ++p) xk[p] = pair{x[2 * p * ldx + k], x[(2 * p + 1) * ldx + k]};
#pragma GCC unroll 3
    for (int t = 0; t < R; ++t) {
      double wk = w[t][k];
#pragma GCC unroll 4
      for (int p = 0; p < P; ++p) s[p][t] += xk[p] * wk;
    }
  }
#pragma GCC unroll 4
  for (int p = 0; p < P; ++p) {
#pragma GCC unroll 3
    for (int t = 0; t < R; ++t) {
      out[2 * p * ldo + t] = s[p][t][0];
      out[(2 * p + 1) * ldo + t] = s[p][t][1];
    }
  }
}

// All columns against R directions: eight at a time, then two, then one.
template <int R>
[[gnu::always_inline]] inline void columns_products(double const* x, long ldx, long length, long count, double const* const* w, double* out,
                      long ldo) {
  long c = 0;
  for (; c + 8 <= count; c += 8) column_group_products<4, R>(x + c * ldx, ldx, length, w, out + c * ldo, ldo);
  for (; c + 2 <= count; c += 2) column_group_products<1, R>(x + c * ldx, ldx, length, w, out + c * ldo, ldo);
  for (; c < count; ++c) {
    for (int t = 0; t < R; ++t) {
      double s = 0.0;
      for (long k = 0; k < length; ++k) s += x[k + c * ldx] * w[t][k];
      out[c * ldo + t] = s;
    }
  }
}

} // namespace

// Also compiled for the wider vector units, chosen when the processor has
// them; the operations of every lane are the same in both.
VORN_DISPATCHED_KERNEL void compute_direction_products(double const* x, long ldx, long length, long count,
                                                       double const* v, long ldv, long directions, double* out,
                                                       long ldo) {
  // Up to three directions at a time: the derivatives of a fit's weights
  // are two or three, and three keep twelve sums in registers.
  for (long first = 0; first < directions; first += 3) {
    double const* w[3];
    long group = std::min(3L, directions - first);
    for (long t = 0; t < group; ++t) w[t] = v + (first + t) * ldv;
    double* o = out + first;
    if (group == 3) columns_products<3>(x, ldx, length, count, w, o, ldo);
    if (group == 2) columns_products<2>(x, ldx, length, count, w, o, ldo);
    if (group == 1) columns_products<1>(x, ldx, length, count, w, o, ldo);
  }
}

} // namespace telka::mbkcst
