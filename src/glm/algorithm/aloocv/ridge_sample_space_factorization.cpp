#include <algorithm>
#include <cfloat>
#include <cmath>

#include "base/system/interruption.hpp"
#include "glm/algorithm/aloocv/ridge_factorization_steps.hpp"
#include "linear_algebra/product/backend_kernels.hpp"
#include "linear_algebra/product/product.hpp"
#include "linear_algebra/solve.hpp"

namespace telka::glmalo::detail {

namespace {

using linb::transpose;

// Gamma with W^{1/2} = I - A^T Gamma A for W = I - A^T A, A = R^{-1} X_F and
// K = R R^T = G_FF + Lambda_F. On each eigenvector of A A^T, of eigenvalue
// mu, W is 1 - mu, and A^T Gamma A must take 1 - sqrt(1 - mu) from it:
// Gamma's eigenvalue there is 1 / (1 + sqrt(1 - mu)). As A A^T =
// I - R^{-1} Lambda_F R^{-T}, the values 1 - mu are the eigenvalues nu of
// N = R^{-1} Lambda_F R^{-T}, taken from N itself: from A A^T, rounding
// near mu = 1 (an unpenalized bias) would come back as its square root.
// Without fixed strengths Gamma is I, and W^{1/2} = W a projection. False
// when the eigendecomposition fails.
bool make_root_coefficients(scoped_allocator& scope, lind::lower_triangular_subview<double const> r,
                            std::vector<double> const& strengths, matrix_view gamma) {
  long nf = gamma.rows();
  for (long b = 0; b < nf; ++b)
    for (long c = 0; c < nf; ++c) gamma(c, b) = c == b ? 1.0 : 0.0;
  if (std::all_of(strengths.begin(), strengths.end(), [](double v) { return v == 0.0; })) return true;
  // N = (R^{-1} diag(lambda)) (R^{-1} diag(lambda))^T.
  auto root = scoped_matrix(scope, nf, nf);
  for (long b = 0; b < nf; ++b) root(b, b) = strengths[static_cast<std::size_t>(b)];
  lins::inplace_left_solve(r, 1.0, root);
  auto n = scoped_matrix(scope, nf, nf);
  linp::inplace_product(n.as<linb::symmetric_structure>(), 1.0, n_array_view<double const, 2>(root),
                        transpose(n_array_view<double const, 2>(root)), 0.0);
  n_array<double, 1> nu(nf, &scope);
  auto e = scoped_matrix(scope, nf, nf);
  if (!lind::compute_inplace_eigen_decomposition(n.as<linb::symmetric_structure>(), nu.view(), e)) return false;
  for (long c = 0; c < nf; ++c) nu[c] = 1.0 / (1.0 + std::sqrt(std::clamp(nu[c], 0.0, 1.0)));
  for (long b = 0; b < nf; ++b) {
    for (long a = 0; a < nf; ++a) {
      double v = 0.0;
      for (long c = 0; c < nf; ++c) v += e(a, c) * nu[c] * e(b, c);
      gamma(a, b) = v;
    }
  }
  return true;
}

// M = M - A^T (Gamma (A M)) for the n x k M: W^{1/2} applied to its columns.
void apply_root(scoped_allocator& scope, n_array_view<double const, 2> a, n_array_view<double const, 2> gamma,
                n_array_subview<double, 2> m) {
  long nf = a.rows(), k = m.columns();
  if (nf == 0) return;
  auto am = scoped_matrix(scope, nf, k), gam = scoped_matrix(scope, nf, k);
  linp::inplace_product(am, 1.0, a, n_array_subview<double const, 2>(m), 0.0);
  linp::inplace_product(gam, 1.0, gamma, n_array_view<double const, 2>(am), 0.0);
  linp::inplace_product(m, -1.0, transpose(a), n_array_view<double const, 2>(gam), 1.0);
}

// Columns of Y^T per block of the elimination: about half of a core's
// second-level cache, and no fewer than a product needs to run at speed.
long elimination_block_columns(long n) {
  constexpr long block_bytes = 256 * 1024;
  return std::max(64L, block_bytes / static_cast<long>(sizeof(double)) / std::max(1L, n));
}

// The fixed columns eliminated from Y^T, which holds X_P^T (n x P): the
// coupling K^{-1} G_FP (F x P) with G_FP = X_F X_P^T, and Y^T =
// X_P^T - A^T Gamma (A X_P^T) with A X_P^T = D = R^{-1} G_FP. Each block of
// columns goes through every step while it is in the cache: the rows are
// read and written once, where whole-matrix products would each stream them
// (and the library would pack them) anew. G_FP's entries, a few rows of
// many short columns, are plain dot products: the library would copy each
// block to multiply it by a row or two. X_F^T is given as its columns
// (n x F).
void eliminate_fixed_columns(scoped_allocator& scope, lind::lower_triangular_subview<double const> r,
                             n_array_view<double const, 2> xf_columns, n_array_view<double const, 2> a,
                             n_array_view<double const, 2> gamma, matrix_view yt, matrix_view coupling) {
  long nf = xf_columns.columns(), n = yt.rows(), np = yt.columns();
  long width = elimination_block_columns(n);
  auto d = scoped_matrix(scope, nf, std::min(width, np)), gd = scoped_matrix(scope, nf, std::min(width, np));
  for (long j0 = 0; j0 < np; j0 += width) {
    long count = std::min(width, np - j0);
    auto rows = yt.block(0, j0, n, count);
    auto g = coupling.block(0, j0, nf, count);
    auto dj = d.block(0, 0, nf, count), gdj = gd.block(0, 0, nf, count);
    for (long b = 0; b < nf; ++b)
      linp::compute_strided_dots(&xf_columns(0, b), 0, &rows(0, 0), n, n, count, &g(b, 0), nf);
    dj.assign(n_array_subview<double const, 2>(g));
    lins::inplace_left_solve(r, 1.0, dj);
    lins::inplace_cholesky_solve(r, g);
    linp::inplace_product(gdj, 1.0, gamma, n_array_subview<double const, 2>(dj), 0.0);
    linp::inplace_product(rows, -1.0, transpose(a), n_array_subview<double const, 2>(gdj), 1.0);
  }
}

} // namespace

std::optional<ridge_factorization> make_sample_space_factorization(ridge_factorization&& f,
                                                                   std::vector<double> const& strengths,
                                                                   n_array_view<double const, 2> x,
                                                                   n_array_view<double const, 1> y,
                                                                   n_array_view<double, 2> writable) {
  long n = x.rows();
  long np = static_cast<long>(f.penalized_indexes.size()), nf = static_cast<long>(f.fixed_indexes.size());
  auto scope = make_scoped_allocator();

  // The fixed columns first: Y^T is built in the penalized ones, which start
  // as X_P^T. They are the rows' own leading columns when the penalized
  // weights lead; otherwise (or without rows to write) a copy.
  auto xf = gather_variables(scope, x, f.fixed_indexes);
  bool leading = true;
  for (long k = 0; k < np; ++k) leading = leading && f.penalized_indexes[static_cast<std::size_t>(k)] == k;
  matrix_view yt;
  if (leading && writable.size() > 0) {
    yt = matrix_view(writable.data(), n, np);
  } else {
    f.reduced_observation_storage.resize(n, np);
    yt = f.reduced_observation_storage.view();
    for (long k = 0; k < np; ++k)
      std::copy_n(&x(0, f.penalized_indexes[static_cast<std::size_t>(k)]), n, &yt(0, k));
  }
  n_array_view<double const, 2> yc = yt;
  f.reduced_observation_rows = yc;

  // K = X_F X_F^T + Lambda_F = R R^T, A = R^{-1} X_F, the coupling
  // K^{-1} G_FP and K^{-1} X_F y.
  auto k = scoped_matrix(scope, nf, nf);
  linp::inplace_product(k.as<linb::symmetric_structure>(), 1.0, n_array_view<double const, 2>(xf), transpose(xf), 0.0);
  for (long b = 0; b < nf; ++b) k(b, b) += strengths[b] * strengths[b];
  auto r = lind::compute_inplace_cholesky_decomposition(k.as<linb::symmetric_structure>());
  if (nf > 0 && !r) return {};
  f.fixed_coupling_matrix.resize(nf, np);
  f.fixed_solution_vector.resize(nf);
  auto a = scoped_matrix(scope, nf, n);
  auto gamma = scoped_matrix(scope, nf, nf);
  if (nf > 0) {
    auto factor = lind::lower_triangular_subview<double const>(*r);
    linp::inplace_product(f.fixed_solution_vector.view(), 1.0, n_array_view<double const, 2>(xf), y, 0.0);
    lins::inplace_cholesky_solve(factor, matrix_view(f.fixed_solution_vector.data(), nf, 1));
    std::copy_n(xf.data(), nf * n, a.data());
    lins::inplace_left_solve(factor, 1.0, a);
    if (!make_root_coefficients(scope, factor, strengths, gamma)) return {};
    auto xf_columns = scoped_matrix(scope, n, nf);
    for (long b = 0; b < nf; ++b)
      for (long i = 0; i < n; ++i) xf_columns(i, b) = xf(b, i);
    eliminate_fixed_columns(scope, factor, xf_columns, a, gamma, yt, f.fixed_coupling_matrix.view());
  }
  bassy::check_interruption();

  // Y^T Y = U diag(s) U^T, the costly step: O(n^2 P).
  auto gram = scoped_matrix(scope, n, n);
  linp::inplace_symmetric_rank_update(gram.as<linb::symmetric_structure>(), 1.0, yc, 0.0);
  bassy::check_interruption();
  f.eigenvalue_vector.resize(n);
  f.eigenvector_matrix.resize(n, n);
  if (!lind::compute_inplace_eigen_decomposition(gram.as<linb::symmetric_structure>(), f.eigenvalue_vector.view(),
                                                 f.eigenvector_matrix.view()))
    return {};
  bassy::check_interruption();
  // Y^T Y is positive semi-definite with rank at most P (and n - F when the
  // fixed strengths are 0): an eigenvalue within rounding of 0 (n epsilon
  // times the largest) is 0, and its direction, which Y maps to rounding,
  // adds nothing to the hat matrix or the weights.
  double largest = n > 0 ? f.eigenvalue_vector[n - 1] : 0.0;
  double negligible = static_cast<double>(n) * DBL_EPSILON * largest;
  for (long c = 0; c < n; ++c)
    if (!(f.eigenvalue_vector[c] > negligible)) f.eigenvalue_vector[c] = 0.0;

  // B = W^{1/2} U, padded as the pass over it reads it, and c = B^T y.
  long padded = (n + ridge_observation_block - 1) / ridge_observation_block * ridge_observation_block;
  f.rotated_feature_matrix.resize(padded, n);
  auto b = f.rotated_feature_matrix.view();
  for (long c = 0; c < n; ++c) {
    std::copy_n(&f.eigenvector_matrix(0, c), n, &b(0, c));
    std::fill(&b(0, c) + n, &b(0, c) + padded, 0.0);
  }
  apply_root(scope, a, gamma, b.block(0, 0, n, n));
  f.rotated_target_vector.resize(n);
  linp::inplace_product(f.rotated_target_vector.view(), 1.0, transpose(b.block(0, 0, n, n)), y, 0.0);
  return std::move(f);
}

void compute_sample_space_weights(ridge_factorization const& f, double t, n_array_view<double, 1> penalized) {
  long n = f.eigenvalue_vector.size();
  auto scope = make_scoped_allocator();
  // w_P = Y U diag(1 / (s + t)) B^T y; Y maps the directions of s = 0 to 0.
  n_array<double, 1> scaled(n, &scope), combined(n, &scope);
  for (long c = 0; c < n; ++c) {
    double s = f.eigenvalue_vector[c];
    scaled[c] = s == 0.0 ? 0.0 : f.rotated_target_vector[c] / (s + t);
  }
  linp::inplace_product(combined.view(), 1.0, f.eigenvector_matrix.cview(), scaled.cview(), 0.0);
  linp::inplace_product(penalized, 1.0, transpose(f.reduced_observation_rows), combined.cview(), 0.0);
}

} // namespace telka::glmalo::detail
