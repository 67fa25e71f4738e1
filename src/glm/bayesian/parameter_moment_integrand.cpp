/*
 * Computes moments given lambda in the coordinates rotated by U, where the ridge system is
 * diagonal and needs no solve. The call operator packs means, noise variance and second moments
 * into one vector that can be averaged over lambda. compute_unpack_result reads that same layout
 * and rotates back to the original features, so the two must change together.
 */
#include "glm/bayesian/parameter_moment_integrand.hpp"

#include "base/memory/scoped_allocator.hpp"
#include "linear_algebra/product/product.hpp"
#include "n_array/type/packed_matrix_view.hpp"
#include "n_array/type/scoped_array.hpp"

namespace telka::glblm2 {

// For p = 3 this is 3 + 1 + 6 = 10 values.
long parameter_moment_integrand::cardinality() const {
  long p = problem_->s.extent();
  return p + 1 + lint::packed_size(p);
}

void parameter_moment_integrand::operator()(n_array_view<double, 1> out, double lambda) const {
  auto const& s = problem_->s;
  auto const& z = problem_->z;
  long p = s.extent();
  double q = lambda * lambda;
  double explained = 0.0;
  for (long i = 0; i < p; ++i) {
    out(i) = z(i) / (s(i) * s(i) + q);
    explained += z(i) * z(i) / (s(i) * s(i) + q);
  }
  // The mean of an inverse gamma with shape n/2 and half the ridge residual as its scale.
  double sigma2 = (problem_->yy - explained) / static_cast<double>(problem_->n - 2);
  out(p) = sigma2;
  long k = p + 1;
  for (long i = 0; i < p; ++i) {
    // Given lambda the rotated weights are uncorrelated, so the variance term appears only on the
    // diagonal. Second moments are stored because they average linearly over lambda, while
    // covariances do not.
    for (long j = i; j < p; ++j) {
      double second = out(i) * out(j);
      if (i == j) second += sigma2 / (s(i) * s(i) + q);
      out(k++) = second;
    }
  }
}

void parameter_moment_integrand::compute_unpack_result(parameter_moment_integrand_result& result,
                                                       n_array_view<double const, 1> moments) const {
  long p = problem_->s.extent();
  auto m = moments.head(p);
  linp::inplace_product(n_array_subview<double, 1>(result.posterior_mean), 1.0, problem_->u, m, 0.0);
  result.noise_variance = moments(p);
  auto scope = make_scoped_allocator();
  // C_v = M - m m^T: the averaged conditional covariance plus the spread of
  // the conditional means, in the rotated coordinates.
  auto cv = allocate_scoped_array<double, 2>(scope, {p, p});
  long k = p + 1;
  for (long i = 0; i < p; ++i) {
    // For p = 2, slots 3, 4 and 5 fill cv(0, 0), cv(1, 0) and cv(1, 1); the upper triangle stays
    // unwritten.
    for (long j = i; j < p; ++j) cv(j, i) = moments(k++) - m(i) * m(j);
  }
  linp::inplace_symmetric_triple_product(1.0, problem_->u, n_array_view<double const, 2, linb::symmetric_structure>(cv.data(), p, p), 0.0,
                                         result.covariance_matrix);
}

} // namespace telka::glblm2
