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
  // fixed by the extents; each call is cut into pieces of columns fixed by
  // its extents, each solved by row blocks of L fixed by n.
  long width = std::max(lind::cholesky_block_width(m), static_cast<long>(2e9 / (static_cast<double>(n) * n)));
  for (long j = 0; j < m; j += width) {
    bassy::check_interruption();
    linp::split_blocked_left_solve(n, std::min(width, m - j), lind::cholesky_block_width(n), l.data(), n,
                                   kx.data() + j * n, n);
  }
}

namespace {

// s (m x m) -= the lower triangle of Kx^T Kx for the n x m Kx, by column
// blocks of some 2 x 10^9 operations fixed by the extents, with a check for
// interruption between them: each block's diagonal part is one symmetric
// rank-k update, the part below it one general product (cut into pieces by
// the backend).
void subtract_lower_gram(n_array_view<double, 2> s, n_array_view<double const, 2> kx) {
  long n = kx.rows();
  long m = kx.columns();
  double per_column = 2.0 * static_cast<double>(n) * static_cast<double>(m);
  long width = std::max(lind::cholesky_block_width(m), static_cast<long>(2e9 / per_column) / 8 * 8);
  for (long j = 0; j < m; j += width) {
    bassy::check_interruption();
    long b = std::min(width, m - j);
    auto diagonal = s.block(j, j, b, b);
    linp::inplace_symmetric_rank_update(
        lind::symmetric_subview<double>(diagonal.data(), diagonal.extents(), diagonal.strides()), -1.0,
        linb::transpose(kx.columns(j, b)), 1.0);
    long below = m - j - b;
    if (below == 0) continue;
    linp::inplace_product(s.block(j + b, j, below, b), -1.0, linb::transpose(kx.columns(j + b, below)),
                          kx.columns(j, b), 1.0);
  }
}

// Kx := L^-1 Kx, then the lower triangle of S22 = Kxx - Kx^T Kx into the
// dense s (m x m). Fails with "g22 is not invertible" when L is singular.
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
  subtract_lower_gram(s, kx);
}

// Entry (i, j) of the lower triangle swapped with entry (m-1-j, m-1-i): the
// lower triangle of J A J for the reversal J, A symmetric, in place. The
// same map takes a lower triangular X to J X^T J, lower triangular again.
void reflect_lower_triangle(n_array_view<double, 2> a) {
  long m = a.rows();
  long width = lind::cholesky_block_width(m);
  for (long j = 0; j < m; ++j) {
    if (j % width == 0) bassy::check_interruption();
    for (long i = j; i + j < m - 1; ++i) std::swap(a(i, j), a(m - 1 - j, m - 1 - i));
  }
}

// The lower factor f (order m) of F F^T + v v^T over F, by one plane
// rotation per column (v is overwritten), with a check for interruption
// between column blocks.
void update_lower_factor(n_array_view<double, 2> f, double* v) {
  long m = f.rows();
  long width = lind::cholesky_block_width(m);
  for (long k = 0; k < m; ++k) {
    if (k % width == 0) bassy::check_interruption();
    double* column = &f(0, k);
    double r = std::sqrt(column[k] * column[k] + v[k] * v[k]);
    double c = column[k] / r;
    double t = v[k] / r;
    column[k] = r;
    for (long i = k + 1; i < m; ++i) {
      double fi = column[i];
      column[i] = c * fi + t * v[i];
      v[i] = c * v[i] - t * fi;
    }
  }
}

// Over the lower factor Lr of J S22 J, that of J (S22 + C A^-1 C^T) J with
// A = W^T W for the whitened W = L^-1 H^T (n x p) and
// C = Hs^T - (L^-1 Kx)^T W (m x p): with W = Q R_A, C A^-1 C^T = V V^T for
// V = C R_A^-1, whose reversed columns are p rank-one updates of Lr.
void add_regressor_variance(n_array_view<double, 2> lr, n_array_view<double const, 2> kx,
                            n_array_view<double const, 2> whitened, n_array_view<double const, 2> hs) {
  long n = kx.rows();
  long m = kx.columns();
  long p = whitened.columns();
  auto scope = make_scoped_allocator();
  auto c = allocate_scoped_array<double, 2>(scope, {m, p});
  lino::inplace_copy_transpose(c, hs);
  if (n > 0) linp::inplace_product(c, -1.0, linb::transpose(kx), whitened, 1.0);
  auto [q, r] = lind::compute_qr_decomposition(scope, whitened);
  lins::inplace_right_solve(c, r);
  auto v = allocate_scoped_array<double, 1>(scope, {m});
  for (long k = 0; k < p; ++k) {
    for (long i = 0; i < m; ++i) v(i) = c(m - 1 - i, k);
    update_lower_factor(lr, v.data());
  }
}

} // namespace

packed_lower_triangular_view<double> compute_prediction_pdf_matrix(packed_symmetric_view<double> kxx,
                                                                   n_array_view<double, 2> kx,
                                                                   packed_lower_triangular_view<double const> l,
                                                                   n_array_view<double const, 2> whitened,
                                                                   n_array_view<double const, 2> hs) {
  long m = kx.columns();
  if (m == 0) return {kxx.data(), 0};
  auto scope = make_scoped_allocator();
  // The m x m work is dense, by column blocks, so that it can be stopped. In
  // the reversed order of the new points, J M J = Lr Lr^T for
  // M = S22 + C A^-1 C^T; then Lambda = M^-1 = (J Lr^-T J)(J Lr^-T J)^T and
  // J Lr^-T J is lower triangular with a positive diagonal: the factor of
  // Lambda, from one factorization and one triangular inverse.
  auto s = allocate_scoped_array<double, 2>(scope, {m, m});
  n_array_view<double, 2, linb::symmetric_structure> s22(s.data(), m, m);
  n_array_view<double, 2, linb::lower_triangular_structure> lr(s.data(), m, m);
  fill_conditional_correlation(s, {kxx.data(), m}, kx, l);
  reflect_lower_triangle(s);
  if (!lind::compute_inplace_blocked_cholesky(s22)) TELKA_PANIC("g22 is not invertible");
  if (whitened.size() > 0 && hs.size() > 0) add_regressor_variance(s, kx, whitened, hs);
  lind::compute_inplace_blocked_triangular_inverse(lr);
  reflect_lower_triangle(s);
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
  return samples * samples + 1.5 * points * points + 3.0 * (samples + points) * regressors;
}

double compute_pdf_log_normalizer(packed_lower_triangular_view<double const> factor, double s_squared, long nu) {
  double m = static_cast<double>(factor.order());
  double half_nu = static_cast<double>(nu) * 0.5;
  double log_ratio = numsf::log_gamma_ratio(half_nu, m / 2 + half_nu);
  double value = m * 0.5 * 1.1447298858494002 + ((0 - std::log(s_squared) * half_nu) + log_ratio);
  return value - lino::trace_log(factor);
}

} // namespace telka::gprm
