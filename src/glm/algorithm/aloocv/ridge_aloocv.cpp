#include "glm/algorithm/aloocv/ridge_aloocv.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <variant>

#include "base/memory/scoped_allocator.hpp"
#include "base/system/interruption.hpp"
#include "glm/algorithm/aloocv/ridge_factorization_steps.hpp"
#include "linear_algebra/decomposition.hpp"
#include "linear_algebra/product/backend_kernels.hpp"
#include "linear_algebra/product/product.hpp"
#include "linear_algebra/solve.hpp"
#include "model/space/variable_mapper.hpp"

namespace telka::glmalo {

namespace {

using linb::transpose;
using detail::matrix_view;
using detail::scoped_matrix;

// The fixed part of the hat matrix, X_F^T K^{-1} X_F, as its fit of y and
// its diagonal, from A = R^{-1} X_F (F x n) and K^{-1} X_F y (the
// factorization's fixed solution); both zero without fixed weights.
void fill_fixed_hat(ridge_factorization& f, n_array_view<double const, 2> a, detail::cholesky_factor const& r) {
  long nf = a.rows(), n = a.columns();
  f.fixed_fit_vector.resize(n);
  f.fixed_leverage_vector.resize(n);
  f.fixed_fit_vector = 0.0;
  f.fixed_leverage_vector = 0.0;
  if (nf == 0) return;
  // R^{-1} X_F y = R^T K^{-1} X_F y.
  std::vector<double> projected(static_cast<std::size_t>(nf), 0.0);
  for (long b = 0; b < nf; ++b)
    for (long c = b; c < nf; ++c) projected[b] += (*r)(c, b) * f.fixed_solution_vector[c];
  for (long i = 0; i < n; ++i) {
    double fit = 0.0, leverage = 0.0;
    for (long b = 0; b < nf; ++b) {
      fit += a(b, i) * projected[b];
      leverage += a(b, i) * a(b, i);
    }
    f.fixed_fit_vector[i] = fit;
    f.fixed_leverage_vector[i] = leverage;
  }
}

} // namespace

ridge_form ridge_side(aloocv_form form) {
  return form == aloocv_form::ridge_sample_space ? ridge_form::sample_space : ridge_form::weight_space;
}

double estimate_ridge_factorization_bytes(double observations, double weights, double penalized_weights) {
  double n = observations, m = weights, p = penalized_weights, fixed = std::max(0.0, m - p);
  double padded = std::ceil(n / static_cast<double>(ridge_observation_block)) * ridge_observation_block;
  // Both: the normalized features the fit hands over, and the fixed block's
  // couplings and features.
  double common = n * m + 3 * fixed * (p + n + fixed) + 8 * (n + m);
  // Weight space: the Gram matrix, the reduced one with its eigenvectors and
  // the library's workspace, the rotation W and Z^T. Sample space: Y^T, the
  // n x n matrix with its eigenvectors and workspace, W^{1/2} U and Z^T.
  auto shape = aloocv_request_shape{.closed_form_ridge = true,
                                    .weights = static_cast<long>(m),
                                    .penalized_weights = static_cast<long>(p),
                                    .predictors = 1,
                                    .observations = static_cast<long>(n)};
  double form = choose_aloocv_form(shape) == aloocv_form::ridge_weight_space
                    ? m * m + 4 * p * p + m * p + padded * p
                    : n * p + 5 * n * n + padded * n;
  return 8 * (common + form);
}

namespace {

std::optional<ridge_factorization> make_factorization(mdll::multilinear_loss_link const& link,
                                                      mdlr::regularizer const& regularizer,
                                                      n_array_view<double const, 2> x, n_array_view<double const, 1> y,
                                                      ridge_form form, n_array_view<double, 2> writable) {
  auto const* mapper = link.is_squared_error() ? regularizer.single_strength_ridge_mapper() : nullptr;
  if (mapper == nullptr) return {};
  long m = x.columns(), n = x.rows();
  if (regularizer.domain_extent() != m || y.extent() != n) return {};
  ridge_factorization f;
  f.form = form;
  f.weight_count = m;
  std::vector<double> strengths;
  if (!detail::split_weights(*mapper, f, strengths)) return {};
  return form == ridge_form::weight_space
             ? detail::make_weight_space_factorization(std::move(f), strengths, x, y)
             : detail::make_sample_space_factorization(std::move(f), strengths, x, y, writable);
}

} // namespace

std::optional<ridge_factorization> make_ridge_factorization(mdll::multilinear_loss_link const& link,
                                                            mdlr::regularizer const& regularizer,
                                                            n_array_view<double const, 2> x,
                                                            n_array_view<double const, 1> y) {
  auto shape = describe_aloocv_request(link, regularizer, x.rows());
  if (!shape.closed_form_ridge) return {};
  return make_factorization(link, regularizer, x, y, ridge_side(choose_aloocv_form(shape)), {});
}

std::optional<ridge_factorization> make_ridge_factorization_in_place(mdll::multilinear_loss_link const& link,
                                                                     mdlr::regularizer const& regularizer,
                                                                     n_array_view<double, 2> x,
                                                                     n_array_view<double const, 1> y) {
  auto shape = describe_aloocv_request(link, regularizer, x.rows());
  if (!shape.closed_form_ridge) return {};
  return make_factorization(link, regularizer, x, y, ridge_side(choose_aloocv_form(shape)), x);
}

std::optional<ridge_factorization> make_ridge_factorization(mdll::multilinear_loss_link const& link,
                                                            mdlr::regularizer const& regularizer,
                                                            n_array_view<double const, 2> x,
                                                            n_array_view<double const, 1> y, ridge_form form) {
  return make_factorization(link, regularizer, x, y, form, {});
}

namespace detail {

bool split_weights(mdlspc::variable_mapper const& mapper, ridge_factorization& f, std::vector<double>& strengths) {
  auto projections = mapper.projections();
  for (long j = 0; j < static_cast<long>(projections.size()); ++j) {
    auto const& p = projections[static_cast<std::size_t>(j)];
    if (auto const* fixed = std::get_if<mdlspc::variable_mapper::fixed_projection>(&p)) {
      f.fixed_indexes.push_back(j);
      strengths.push_back(fixed->value);
    } else if (std::get<mdlspc::variable_mapper::variable_projection>(p).index == 0) {
      f.penalized_indexes.push_back(j);
    } else {
      return false;
    }
  }
  return true;
}

matrix_view scoped_matrix(scoped_allocator& scope, long rows, long columns) {
  auto* data = static_cast<double*>(scope.allocate(sizeof(double) * std::max(1L, rows * columns), alignof(double)));
  std::fill(data, data + rows * columns, 0.0);
  return matrix_view(data, rows, columns);
}

matrix_view gather_variables(scoped_allocator& scope, n_array_view<double const, 2> x,
                             std::vector<long> const& indexes) {
  long r = static_cast<long>(indexes.size()), n = x.rows();
  matrix_view out(static_cast<double*>(scope.allocate(sizeof(double) * std::max(1L, r * n), alignof(double))), r, n);
  for (long k = 0; k < r; ++k)
    for (long i = 0; i < n; ++i) out(k, i) = x(i, indexes[static_cast<std::size_t>(k)]);
  return out;
}

std::optional<ridge_factorization> make_weight_space_factorization(ridge_factorization&& f,
                                                                   std::vector<double> const& strengths,
                                                                   n_array_view<double const, 2> x,
                                                                   n_array_view<double const, 1> y) {
  long m = x.columns(), n = x.rows();
  long np = static_cast<long>(f.penalized_indexes.size()), nf = static_cast<long>(f.fixed_indexes.size());
  auto scope = make_scoped_allocator();

  // The Gram matrix G = X X^T (lower triangle) and X y, X being the
  // transpose of the n x p' rows given.
  auto gram = scoped_matrix(scope, m, m);
  linp::inplace_symmetric_rank_update(gram.as<linb::symmetric_structure>(), 1.0, transpose(x), 0.0);
  auto g = [&](long a, long b) { return a >= b ? gram(a, b) : gram(b, a); };
  n_array<double, 1> xy(m, &scope);
  linp::inplace_product(xy.view(), 1.0, transpose(x), y, 0.0);
  bassy::check_interruption();

  // K = G_FF + Lambda_F = R R^T; coupling K^{-1} G_FP and K^{-1} X_F y.
  auto k = scoped_matrix(scope, nf, nf);
  for (long b = 0; b < nf; ++b) {
    for (long a = b; a < nf; ++a) k(a, b) = g(f.fixed_indexes[a], f.fixed_indexes[b]);
    k(b, b) += strengths[b] * strengths[b];
  }
  auto r = lind::compute_inplace_cholesky_decomposition(k.as<linb::symmetric_structure>());
  if (nf > 0 && !r) return {};
  f.fixed_coupling_matrix.resize(nf, np);
  f.fixed_solution_vector.resize(nf);
  for (long a = 0; a < nf; ++a) {
    for (long b = 0; b < np; ++b) f.fixed_coupling_matrix(a, b) = g(f.fixed_indexes[a], f.penalized_indexes[b]);
    f.fixed_solution_vector[a] = xy[f.fixed_indexes[a]];
  }
  if (nf > 0) {
    lins::inplace_cholesky_solve(lind::lower_triangular_subview<double const>(*r), f.fixed_coupling_matrix.view());
    lins::inplace_cholesky_solve(lind::lower_triangular_subview<double const>(*r), matrix_view(f.fixed_solution_vector.data(), nf, 1));
  }

  // The reduced Gram matrix G_PP - G_PF K^{-1} G_FP and its eigenpairs.
  auto reduced = scoped_matrix(scope, np, np);
  for (long b = 0; b < np; ++b) {
    for (long a = b; a < np; ++a) {
      double v = g(f.penalized_indexes[a], f.penalized_indexes[b]);
      for (long c = 0; c < nf; ++c) v -= g(f.penalized_indexes[a], f.fixed_indexes[c]) * f.fixed_coupling_matrix(c, b);
      reduced(a, b) = v;
    }
  }
  f.eigenvalue_vector.resize(np);
  f.eigenvector_matrix.resize(np, np);
  if (!lind::compute_inplace_eigen_decomposition(reduced.as<linb::symmetric_structure>(),
                                                 f.eigenvalue_vector.view(), f.eigenvector_matrix.view()))
    return {};
  bassy::check_interruption();

  // Z^T = X^T W, W's penalized rows V and its fixed rows -(K^{-1} G_FP V).
  auto w = scoped_matrix(scope, m, np);
  for (long b = 0; b < np; ++b) {
    for (long a = 0; a < np; ++a) w(f.penalized_indexes[a], b) = f.eigenvector_matrix(a, b);
    for (long c = 0; c < nf; ++c) {
      double v = 0.0;
      for (long a = 0; a < np; ++a) v += f.fixed_coupling_matrix(c, a) * f.eigenvector_matrix(a, b);
      w(f.fixed_indexes[c], b) = -v;
    }
  }
  long padded = (n + ridge_observation_block - 1) / ridge_observation_block * ridge_observation_block;
  f.rotated_feature_matrix.resize(padded, np);
  auto zt = f.rotated_feature_matrix.view();
  for (long k = 0; k < np; ++k)
    for (long i = n; i < padded; ++i) zt(i, k) = 0.0;
  linp::inplace_product(zt.block(0, 0, n, np), 1.0, x, n_array_view<double const, 2>(w), 0.0);
  f.rotated_target_vector.resize(np);
  linp::inplace_product(f.rotated_target_vector.view(), 1.0, transpose(zt.block(0, 0, n, np)), y, 0.0);
  bassy::check_interruption();

  // The fixed part of the hat matrix: R^{-1} X_F gives its fit and leverages.
  auto xf = gather_variables(scope, x, f.fixed_indexes);
  if (nf > 0) lins::inplace_left_solve(lind::lower_triangular_subview<double const>(*r), 1.0, xf);
  fill_fixed_hat(f, xf, r);
  return std::move(f);
}

} // namespace detail

void compute_ridge_weights(ridge_factorization const& f, double theta, n_array_view<double, 1> weights) {
  long np = f.eigenvalue_vector.size(), nf = static_cast<long>(f.fixed_indexes.size());
  double t = theta * theta;
  auto scope = make_scoped_allocator();
  long npen = static_cast<long>(f.penalized_indexes.size());
  n_array<double, 1> penalized(npen, &scope);
  if (f.form == ridge_form::sample_space) {
    detail::compute_sample_space_weights(f, t, penalized.view());
  } else {
    // w_P = V diag(1 / (s + t)) c.
    n_array<double, 1> scaled(np, &scope);
    for (long k = 0; k < np; ++k) scaled[k] = f.rotated_target_vector[k] / (f.eigenvalue_vector[k] + t);
    linp::inplace_product(penalized.view(), 1.0, f.eigenvector_matrix.cview(), scaled.cview(), 0.0);
  }
  // w_F = K^{-1} X_F y - K^{-1} G_FP w_P.
  for (long a = 0; a < npen; ++a) weights[f.penalized_indexes[a]] = penalized[a];
  for (long c = 0; c < nf; ++c) {
    double v = f.fixed_solution_vector[c];
    for (long a = 0; a < npen; ++a) v -= f.fixed_coupling_matrix(c, a) * penalized[a];
    weights[f.fixed_indexes[c]] = v;
  }
}

bool compute_ridge_fit(ridge_factorization const& f, double theta, n_array_view<double const, 1> y,
                       n_array_view<double, 2> residuals, n_array_view<double, 2> complements) {
  constexpr long block = ridge_observation_block;
  long np = f.eigenvalue_vector.size(), n = y.extent();
  long padded = f.rotated_feature_matrix.rows();
  bool sample = f.form == ridge_form::sample_space;
  double t = theta * theta;
  double largest = np > 0 ? std::max(0.0, f.eigenvalue_vector[np - 1]) : 0.0;
  double floor = static_cast<double>(f.weight_count) * DBL_EPSILON * largest;
  auto scope = make_scoped_allocator();
  // Column k: d^j/dt^j of 1 / (s_k + t) is (-1)^j j! / (s_k + t)^(j+1), j =
  // 0, 1, 2. In the weight space the sums give u and h (rows j: these times
  // c_k; rows 3 + j: these); in the sample space y - u and 1 - h: t / (s + t)
  // and then -s times the derivatives (times c_k in rows j).
  n_array<double, 2> coefficients(6, np, &scope);
  for (long k = 0; k < np; ++k) {
    double s = f.eigenvalue_vector[k], shifted = s + t;
    if (!(shifted > floor)) return false;
    double inverse = 1.0 / shifted;
    double d[3] = {inverse, -inverse * inverse, 2.0 * inverse * inverse * inverse};
    if (sample) {
      d[0] = t * inverse;
      d[1] = -s * d[1];
      d[2] = -s * d[2];
    }
    for (long j = 0; j < 3; ++j) {
      coefficients(j, k) = d[j] * f.rotated_target_vector[k];
      coefficients(3 + j, k) = d[j];
    }
  }
  // One pass over the rotated features, a block of observations at a time:
  // the six sums of every observation run over k in order.
  double const* zt = f.rotated_feature_matrix.data();
  for (long i0 = 0; i0 < padded; i0 += block) {
    double sums[6][block];
    linp::accumulate_block_sums(zt + i0, padded, np, coefficients.data(), sums);
    long count = std::min(block, n - i0);
    for (long i = 0; i < count; ++i) {
      long o = i0 + i;
      if (sample) {
        for (long j = 0; j < 3; ++j) {
          residuals(o, j) = sums[j][i];
          complements(o, j) = sums[3 + j][i];
        }
      } else {
        residuals(o, 0) = y(o) - (sums[0][i] + f.fixed_fit_vector[o]);
        complements(o, 0) = 1.0 - (sums[3][i] + f.fixed_leverage_vector[o]);
        for (long j = 1; j < 3; ++j) {
          residuals(o, j) = -sums[j][i];
          complements(o, j) = -sums[3 + j][i];
        }
      }
    }
  }
  return true;
}

bool compute_ridge_loo_residuals(n_array_view<double const, 2> r, n_array_view<double const, 2> e,
                                 n_array_view<double, 2> rho) {
  long n = r.rows();
  for (long i = 0; i < n; ++i) {
    if (e(i, 0) == 0.0) return false;
    // rho e = r, differentiated once and twice in t.
    double v = r(i, 0) / e(i, 0);
    double v1 = (r(i, 1) - v * e(i, 1)) / e(i, 0);
    rho(i, 0) = v;
    rho(i, 1) = v1;
    rho(i, 2) = (r(i, 2) - 2.0 * v1 * e(i, 1) - v * e(i, 2)) / e(i, 0);
  }
  return true;
}

void compute_ridge_press_derivatives(double theta, n_array_view<double const, 2> rho, double& gradient,
                                     double& hessian) {
  long n = rho.rows();
  double first = 0.0, second = 0.0;
  for (long i = 0; i < n; ++i) {
    first += rho(i, 0) * rho(i, 1);
    second += rho(i, 1) * rho(i, 1) + rho(i, 0) * rho(i, 2);
  }
  // L = sum rho^2 in t = theta^2: dL/dt = 2 first, d2L/dt2 = 2 second.
  gradient = 2.0 * theta * (2.0 * first);
  hessian = 4.0 * theta * theta * (2.0 * second) + 2.0 * (2.0 * first);
}

} // namespace telka::glmalo
