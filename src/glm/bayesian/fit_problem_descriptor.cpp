/*
 * Reduces the design and targets to singular values, left vectors, z and y^T y, which the fit then
 * uses in place of the samples. The decomposition comes first because the rank cutoff and z both
 * build on it. The descriptor gets views of arrays from the caller's scope, so that scope must
 * outlive it.
 */
#include "glm/bayesian/fit_problem_descriptor.hpp"

#include <algorithm>

#include "linear_algebra/decomposition.hpp"
#include "linear_algebra/product/product.hpp"
#include "n_array/type/scoped_array.hpp"

namespace telka::glblm2 {

void compute_fit_problem_descriptor(fit_problem_descriptor& descriptor, scoped_allocator& scope,
                                    n_array_view<double const, 2> x, n_array_view<double const, 1> y) {
  long p = x.rows();
  long n = x.columns();
  auto s = allocate_scoped_array<double, 1>(scope, {p});
  auto z = allocate_scoped_array<double, 1>(scope, {p});
  auto u = allocate_scoped_array<double, 2>(scope, {p, p});
  if (lind::compute_left_singular_value_decomposition(u, s, x) != 0) {
    throw decomposition_error("the singular value decomposition of feature_matrix failed (a value that is not finite?)");
  }
  // Rounding leaves linearly dependent features a tiny singular value rather
  // than zero; zero is what they are.
  double cutoff = p > 0 ? s(0) * static_cast<double>(std::max(p, n)) * 2.220446049250313e-16 : 0.0;
  // With s(0) = 10, p = 3 and n = 100 the cutoff is about 2.2e-13; mean_model_descriptor::fit
  // tests for exact zero.
  for (long j = 0; j < p; ++j) {
    if (s(j) <= cutoff) s(j) = 0.0;
  }
  {
    // Only the temporary X y lives in this inner scope; z must outlast it.
    auto inner = make_scoped_allocator();
    auto xy = allocate_scoped_array<double, 1>(inner, {p});
    linp::inplace_product(n_array_subview<double, 1>(xy), 1.0, x, y, 0.0);
    linp::inplace_product(n_array_subview<double, 1>(z), 1.0, linb::transpose(n_array_view<double const, 2>(u)), xy, 0.0);
  }
  double yy = 0.0;
  for (long i = 0; i < n; ++i) yy += y(i) * y(i);
  descriptor.n = n;
  descriptor.s = s;
  descriptor.z = z;
  descriptor.u = u;
  descriptor.yy = yy;
}

} // namespace telka::glblm2
