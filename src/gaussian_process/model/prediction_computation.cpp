#include "gaussian_process/model/prediction_computation.hpp"

#include <algorithm>
#include <cmath>

#include "base/system/interruption.hpp"
#include "base/system/panic.hpp"
#include "linear_algebra/blocked_cholesky.hpp"
#include "linear_algebra/inverse.hpp"
#include "linear_algebra/product/product.hpp"
#include "linear_algebra/product/split_triangular.hpp"
#include "linear_algebra/product/trace.hpp"
#include "linear_algebra/solve.hpp"
#include "linear_algebra/triangular_solve.hpp"
#include "n_array/type/scoped_array.hpp"
#include "numeric/special_function.hpp"

namespace telka::gprm {

void compute_prediction_intermediates(n_array_view<double, 1> alpha, n_array_view<double, 2> whitened,
                                      n_array_view<double, 1> beta, n_array_view<double const, 2> h,
                                      n_array_view<double const, 1> y, packed_lower_triangular_view<double const> l,
                                      packed_lower_triangular_view<double const> rt) {
  alpha.assign(y);
  lins::inplace_left_solve(alpha, l);
  lins::inplace_left_solve(alpha, lint::transpose(l));
  if (h.size() == 0) return;
  linp::inplace_product(beta, 1.0, h, alpha, 0.0);
  lins::inplace_left_solve(beta, rt);
  lins::inplace_left_solve(beta, lint::transpose(rt));
  alpha.assign(y);
  linp::inplace_product(alpha, -1.0, linb::transpose(h), beta, 1.0);
  lins::inplace_left_solve(alpha, l);
  lins::inplace_left_solve(alpha, lint::transpose(l));
  lino::inplace_copy_transpose(whitened, h);
  lins::inplace_left_solve(whitened, l);
}

void compute_prediction_mean_vector(n_array_view<double, 1> out, n_array_view<double const, 1> alpha,
                                    n_array_view<double const, 1> beta, n_array_view<double const, 2> kx,
                                    n_array_view<double const, 2> hs) {
  linp::inplace_product(out, 1.0, linb::transpose(kx), alpha, 0.0);
  if (hs.size() > 0) linp::inplace_product(out, 1.0, linb::transpose(hs), beta, 1.0);
}

void unpack_factor(n_array_view<double, 2> dense, packed_lower_triangular_view<double const> l) {
  long n = l.order();
  double const* packed = l.data();
  for (long j = 0; j < n; ++j) {
    if (packed[0] == 0.0) TELKA_PANIC("g22 is not invertible");
    std::copy(packed, packed + (n - j), dense.data() + j * n + j);
    packed += n - j;
  }
}

void solve_factor(n_array_view<double, 2> kx, n_array_view<double const, 2> l) {
  long n = kx.rows();
  long m = kx.columns();
  if (n == 0 || m == 0) return;
  // Columns per call: some 2 x 10^9 operations, at least one Cholesky block,
  // fixed by the extents; each call is cut into pieces fixed by its extents.
  long width = std::max(lind::cholesky_block_width(m), static_cast<long>(2e9 / (static_cast<double>(n) * n)));
  for (long j = 0; j < m; j += width) {
    bassy::check_interruption();
    linp::split_left_solve(n, std::min(width, m - j), l.data(), n, kx.data() + j * n, n);
  }
}

namespace {

// Kx := L^-1 Kx, then the lower triangle of S22 = Kxx - Kx^T Kx into the
// dense s (m x m), each by column blocks of the new points with a check for
// interruption between them. Fails with "g22 is not invertible" when L is
// singular.
void fill_conditional_correlation(n_array_view<double, 2> s, packed_symmetric_view<double const> kxx,
                                  n_array_view<double, 2> kx, packed_lower_triangular_view<double const> l) {
  long n = kx.rows();
  long m = kx.columns();
  long width = lind::cholesky_block_width(m);
  double const* packed = kxx.data();
  for (long j = 0; j < m; ++j) {
    if (j % width == 0) bassy::check_interruption();
    for (long i = j; i < m; ++i) s(i, j) = *packed++;
  }
  if (n == 0) return;
  {
    auto scope = make_scoped_allocator();
    auto factor = allocate_scoped_array<double, 2>(scope, {n, n});
    unpack_factor(factor, l);
    solve_factor(kx, factor);
  }
  for (long j = 0; j < m; j += width) {
    bassy::check_interruption();
    long b = std::min(width, m - j);
    linp::inplace_product(s.block(j, j, m - j, b), -1.0, linb::transpose(kx.columns(j, m - j)), kx.columns(j, b),
                          1.0);
  }
}

} // namespace

packed_lower_triangular_view<double> compute_prediction_pdf_matrix(packed_symmetric_view<double> kxx,
                                                                   n_array_view<double, 2> kx,
                                                                   packed_lower_triangular_view<double const> l,
                                                                   n_array_view<double const, 2> whitened,
                                                                   n_array_view<double const, 2> hs) {
  long n = kx.rows();
  long m = kx.columns();
  if (m == 0) return {kxx.data(), 0};
  auto scope = make_scoped_allocator();
  // The m x m work is dense, by column blocks, so that it can be stopped:
  // S22, its factor and then Lambda in the lower triangle of s.
  auto s = allocate_scoped_array<double, 2>(scope, {m, m});
  n_array_view<double, 2, linb::symmetric_structure> s22(s.data(), m, m);
  n_array_view<double, 2, linb::lower_triangular_structure> l22(s.data(), m, m);
  fill_conditional_correlation(s, {kxx.data(), m}, kx, l);
  if (!lind::compute_inplace_blocked_cholesky(s22)) TELKA_PANIC("g22 is not invertible");
  if (whitened.size() > 0 && hs.size() > 0) {
    long p = whitened.columns();
    // [L^-1 H^T; C] with C = Hs^T - (L^-1 Kx)^T (L^-1 H^T).
    auto stacked = allocate_scoped_array<double, 2>(scope, {n + m, p});
    stacked.block(0, 0, n, p).assign(whitened);
    auto c = stacked.block(n, 0, m, p);
    lino::inplace_copy_transpose(c, hs);
    auto kxt = allocate_scoped_array<double, 2>(scope, {m, n});
    lino::inplace_copy_transpose(kxt, kx);
    auto wt = allocate_scoped_array<double, 2>(scope, {p, n});
    lino::inplace_copy_transpose(wt, whitened);
    linp::inplace_product(c, -1.0, kxt, linb::transpose(wt), 1.0);
    n_array_view<double const, 2, linb::lower_triangular_structure> factor22 = l22;
    lins::inplace_left_solve(factor22, 1.0, c);
    // R2^T R2 = A + C^T S22^-1 C.
    auto [q2, r2] = lind::compute_qr_decomposition(scope, stacked);
    lins::inplace_left_solve(linb::transpose(factor22), 1.0, c);
    lins::inplace_right_solve(c, r2);
    // Lambda = S22^-1 - B B^T with B = S22^-1 C R2^-1 (Woodbury).
    auto bt = allocate_scoped_array<double, 2>(scope, {p, m});
    lino::inplace_copy_transpose(bt, c);
    lind::compute_inplace_blocked_cholesky_inverse(l22);
    linp::inplace_symmetric_rank_update(s22, -1.0, linb::transpose(bt), 1.0);
  } else {
    lind::compute_inplace_blocked_cholesky_inverse(l22);
  }
  if (!lind::compute_inplace_blocked_cholesky(s22)) TELKA_PANIC("r22 matrix not invertible");
  double* packed = kxx.data();
  long width = lind::cholesky_block_width(m);
  for (long j = 0; j < m; ++j) {
    if (j % width == 0) bassy::check_interruption();
    for (long i = j; i < m; ++i) *packed++ = s(i, j);
  }
  return {kxx.data(), m};
}

double estimate_prediction_mean_workspace_doubles(double samples, double points) { return points * samples + points; }

double estimate_prediction_pdf_workspace_doubles(double samples, double points, double regressors) {
  return points * samples + samples * samples + 1.5 * points * points + 3.0 * (samples + points) * regressors;
}

double compute_pdf_log_normalizer(packed_lower_triangular_view<double const> factor, double s_squared, long nu) {
  double m = static_cast<double>(factor.order());
  double half_nu = static_cast<double>(nu) * 0.5;
  double log_ratio = numsf::log_gamma_ratio(half_nu, m / 2 + half_nu);
  double value = m * 0.5 * 1.1447298858494002 + ((0 - std::log(s_squared) * half_nu) + log_ratio);
  return value - lino::trace_log(factor);
}

} // namespace telka::gprm
