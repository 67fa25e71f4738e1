/*
 * Runs the fit from a decomposed problem to the posterior of the weights. The integrator weighs
 * each lambda by its posterior and averages the moments that the integrand computes there; the
 * integrand then turns the averages into mean, noise variance and covariance. setup_mean_model
 * must run first, because the fit writes through the model's views.
 */
#include "glm/bayesian/mean_model.hpp"

#include "glm/bayesian/parameter_moment_integrand.hpp"
#include "n_array/type/scoped_array.hpp"

namespace telka::glblm2 {

void setup_mean_model(mean_model& model, scoped_allocator& scope, std::int64_t p) {
  model.posterior_mean = allocate_scoped_array<double, 1>(scope, {p});
  model.covariance_matrix = allocate_scoped_array<double, 2>(scope, {p, p}).as<linb::symmetric_structure>();
}

void mean_model_descriptor::fit(mean_model& model, fit_problem_descriptor const& problem) const {
  for (long j = 0; j < problem.s.extent(); ++j) {
    if (problem.s(j) == 0.0) {
      throw dependent_features_error("feature_matrix has linearly dependent columns (a duplicated or zero column?): "
                                     "the fit needs linearly independent features");
    }
  }
  glbml::lambda_posterior_problem_descriptor lambda_problem{problem.n, problem.s, problem.z, problem.yy};
  parameter_moment_problem_descriptor moment_problem{problem.s, problem.z, problem.u, problem.yy, problem.n};
  // Keeps a pointer to moment_problem, which must therefore live until the unpacking below.
  parameter_moment_integrand integrand(moment_problem);
  hyperparameter_integrator integrator(options_->integrator);
  auto scope = make_scoped_allocator();
  hyperparameter_integrator_result averaged{0.0, allocate_scoped_array<double, 1>(scope, {integrand.cardinality()})};
  integrator.integrate(averaged, integrand, lambda_problem);
  // The two arrays are views of the model's own storage, but the noise variance is a plain value
  // and has to be copied back.
  parameter_moment_integrand_result unpacked{model.posterior_mean, 0.0, model.covariance_matrix};
  integrand.compute_unpack_result(unpacked, averaged.moments);
  model.noise_variance = unpacked.noise_variance;
}

} // namespace telka::glblm2
