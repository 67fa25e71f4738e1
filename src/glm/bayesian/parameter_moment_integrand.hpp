#pragma once

#include <cstdint>

#include "n_array/type/n_array.hpp"

namespace telka::glblm2 {

struct parameter_moment_problem_descriptor {
  n_array_view<double const, 1> s;  // the p singular values of X
  n_array_view<double const, 1> z;  // U^T (X y)
  n_array_view<double const, 2> u;  // p x p left singular vectors
  double yy = 0;                    // y^T y
  std::int64_t n = 0;               // samples
};

// The moments of the posterior of w, in the model's storage.
struct parameter_moment_integrand_result {
  n_array_view<double, 1> posterior_mean;                                // p
  double noise_variance = 0;
  n_array_view<double, 2, linb::symmetric_structure> covariance_matrix;  // p x p, lower triangle
};

// The posterior moments of the rotated weights v = U^T w and of the noise
// variance given lambda, as one vector of c = p + 1 + p(p+1)/2 values: the
// means m (p), the noise variance sigma2, and the second moments E[v_i v_k]
// for i <= k, packed column by column.
class parameter_moment_integrand {
public:
  explicit parameter_moment_integrand(parameter_moment_problem_descriptor const& problem) : problem_(&problem) {}

  long cardinality() const;

  // The c moments at lambda.
  void operator()(n_array_view<double, 1> out, double lambda) const;

  // From c moments averaged over lambda: the posterior mean U m, the noise
  // variance, and the covariance U (M - m m^T) U^T (lower triangle).
  void compute_unpack_result(parameter_moment_integrand_result& result,
                             n_array_view<double const, 1> moments) const;

private:
  parameter_moment_problem_descriptor const* problem_;
};

} // namespace telka::glblm2
