#include "math_backend/custom/spectral_sums.hpp"

#include "math_backend/custom/dispatched_kernel.hpp"
#include "math_backend/custom/quad.hpp"

namespace telka::mbkcst {

namespace {

// Lanes samples (a multiple of four) starting at column 0 of u: the sums of
// each lane chain over k in order, the chains of all lanes side by side.
template <int Vectors>
[[gnu::always_inline]] inline void lane_sums(double const* u, long ldu, long rows, double const* r,
                                             double const* base, double c, double* s, double* g, long ldg) {
  quad sum[Vectors], g1[Vectors], g2[Vectors];
#pragma GCC unroll 4
  for (int v = 0; v < Vectors; ++v) {
    sum[v] = quad{base[4 * v], base[4 * v + 1], base[4 * v + 2], base[4 * v + 3]};
    g1[v] = quad{0.0, 0.0, 0.0, 0.0};
    g2[v] = g1[v];
  }
  for (long k = 0; k < rows; ++k) {
    double rk = r[k];
#pragma GCC unroll 4
    for (int v = 0; v < Vectors; ++v) {
      double const* row = u + k + 4 * v * ldu;
      quad x = {row[0], row[ldu], row[2 * ldu], row[3 * ldu]};
      quad term = x * x * rk;
      sum[v] += term;
      quad t = term * rk;
      g1[v] += t;
      g2[v] += t * rk;
    }
  }
  double cc = c * c, ccc = c * c * c;
#pragma GCC unroll 4
  for (int v = 0; v < Vectors; ++v) {
    for (int l = 0; l < 4; ++l) {
      long i = 4 * v + l;
      s[i] = sum[v][l] / c;
      g[i * ldg] = g1[v][l] / cc;
      g[i * ldg + 1] = g2[v][l] / ccc;
    }
  }
}

} // namespace

// Also compiled for the wider vector units, chosen when the processor has
// them; the operations of every lane are the same in both.
VORN_DISPATCHED_KERNEL void compute_spectral_sums(double const* u, long ldu, long rows, long count, double const* r,
                                                  double const* base, double c, double* s, double* g, long ldg) {
  long i = 0;
  // Without rows u may have no storage: no address into it is formed.
  if (rows > 0) {
    for (; i + 16 <= count; i += 16) lane_sums<4>(u + i * ldu, ldu, rows, r, base + i, c, s + i, g + i * ldg, ldg);
    for (; i + 4 <= count; i += 4) lane_sums<1>(u + i * ldu, ldu, rows, r, base + i, c, s + i, g + i * ldg, ldg);
  }
  for (; i < count; ++i) {
    double sum = base[i];
    double g1 = 0.0, g2 = 0.0;
    for (long k = 0; k < rows; ++k) {
      double rk = r[k];
      double x = u[k + i * ldu];
      double term = x * x * rk;
      sum += term;
      double t = term * rk;
      g1 += t;
      g2 += t * rk;
    }
    s[i] = sum / c;
    g[i * ldg] = g1 / (c * c);
    g[i * ldg + 1] = g2 / (c * c * c);
  }
}

} // namespace telka::mbkcst
