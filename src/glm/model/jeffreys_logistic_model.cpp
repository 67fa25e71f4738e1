/*
 * Fits logistic weights starting from zero and copies the optimum into the caller's views, which
 * must already have extent d.
 */
#include "glm/model/jeffreys_logistic_model.hpp"

#include "glm/objective/jeffreys_posterior_objective.hpp"

namespace telka::glmjfm {

void model_descriptor::fit(model& result, n_array_view<double const, 2> x, n_array_view<double const, 1> y) const {
  glmjfj::posterior_objective objective(glmjfp::problem_descriptor{y, x});
  opttr::optimizer optimizer(options_->optimizer);
  result.weights = 0.0;
  opttr::optimizer_result optimum;
  optimizer.minimize(optimum, objective, result.weights);
  long d = x.rows();
  result.weights.assign(optimum.x.cview());
  for (long i = 0; i < d; ++i) {
    // Row j is never above column i: d = 3 writes the six entries of the lower triangle.
    for (long j = i; j < d; ++j) result.hessian(j, i) = optimum.hessian(j, i);
  }
}

} // namespace telka::glmjfm
