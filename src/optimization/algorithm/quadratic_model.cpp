/*
 * Evaluates and minimizes the local quadratic model with dense BLAS kernels that read the lower
 * triangle. One function predicts the change of a step, one solves for the Newton step, and one
 * turns a failed Cholesky pivot into a better shift. Temporaries live in a scope released on
 * return.
 */
#include "optimization/algorithm/quadratic_model.hpp"

#include "base/memory/scoped_allocator.hpp"
#include "linear_algebra/decomposition.hpp"
#include "math_backend/blas/blas.hpp"
#include "n_array/expression/reduction.hpp"
#include "n_array/type/n_array.hpp"

namespace telka::opta {

using bast::matrix_diagonal_fill_t;
using bast::matrix_operation_t;
using bast::uplo_t;

double compute_expected_step_delta(n_array_view<double const, 1> gradient,
                                   n_array_view<double const, 2, linb::symmetric_structure> hessian,
                                   n_array_view<double const, 1> step) {
  long n = step.extent(0);
  if (n == 0) return 0.0;
  auto scope = make_scoped_allocator();
  n_array<double, 1> hs(n, &scope);
  // The factor 0.0 on hs means its uninitialized contents do not enter the product.
  mbkbls::symv(uplo_t::lower, n, 1.0, hessian.data(), hessian.leading_dimension(), step.data(), 1, 0.0, hs.data(),
               1);
  double linear = lino::stable_dot(gradient, step);
  double quadratic = lino::stable_dot(step, hs);
  return linear + 0.5 * quadratic;
}

double bound_lower_positive_definite_adjustment(double lambda,
                                                n_array_view<double const, 2, linb::symmetric_structure> hessian,
                                                n_array_subview<double const, 2> factor,
                                                n_array_subview<double const, 2> working) {
  long k = factor.rows();
  if (k == 0) return -hessian(0, 0);
  auto scope = make_scoped_allocator();
  n_array<double, 1> w(k, &scope);
  for (long j = 0; j < k; ++j) w(j) = working(k, j);
  double d = hessian(k, k) + lambda - lino::compute_norm2_squared(w);
  mbkbls::trsv(uplo_t::lower, matrix_operation_t::transpose, matrix_diagonal_fill_t::stored, k, factor.data(),
               factor.leading_dimension(), w.data(), 1);
  // Dividing by the squared length of that direction gives the shift that cancels d. For H = [[1,
  // 2], [2, 1]], lambda = 0 and k = 1: l = 2, d = 1 - 4 = -3, w = 2, so the bound is 0 + 3/5 =
  // 0.6, below the 1 really needed.
  return lambda - d / (lino::compute_norm2_squared(w) + 1.0);
}

bool compute_second_order_step(n_array_view<double, 1> step, n_array_view<double const, 1> gradient,
                               n_array_view<double const, 2, linb::symmetric_structure> hessian) {
  long n = gradient.extent(0);
  auto scope = make_scoped_allocator();
  // Factored in a copy, since the decomposition overwrites its input.
  n_array<double, 2, linb::symmetric_structure> factor(hessian, &scope);
  auto l = lind::compute_inplace_cholesky_decomposition(
      n_array_subview<double, 2, linb::symmetric_structure>(factor.view()));
  if (!l) return false;
  step = -gradient;
  if (n == 0) return true;
  // With H = L L^T, first L z = -g, then L^T s = z, both in place. For H = 4, g = 2: L = 2, z =
  // -1, s = -0.5.
  mbkbls::trsv(uplo_t::lower, matrix_operation_t::none, matrix_diagonal_fill_t::stored, n, factor.data(),
               factor.view().leading_dimension(), step.data(), 1);
  mbkbls::trsv(uplo_t::lower, matrix_operation_t::transpose, matrix_diagonal_fill_t::stored, n, factor.data(),
               factor.view().leading_dimension(), step.data(), 1);
  return true;
}

} // namespace telka::opta
