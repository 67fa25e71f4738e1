/*
 * Fits the two hyperparameters by minimizing over their logarithms, then keeps what predictions
 * need from the optimizer's final evaluation state. The model's views must be set up before the
 * fit, which reads the start point from them and writes the results back into them.
 */
#include "gaussian_process/model/map_model.hpp"

#include <algorithm>
#include <cmath>
#include <iostream>

#include "gaussian_process/marginal_likelihood_objective.hpp"
#include "gaussian_process/model/prediction_computation.hpp"
#include "n_array/type/scoped_array.hpp"

namespace telka::gprm {

void setup_map_model(map_model& model, scoped_allocator& scope, long hyperparameter_count, long n, long p) {
  model.hyperparameters = allocate_scoped_array<double, 1>(scope, {hyperparameter_count});
  model.alpha = allocate_scoped_array<double, 1>(scope, {n});
  model.whitened = allocate_scoped_array<double, 2>(scope, {n, p});
  model.beta = allocate_scoped_array<double, 1>(scope, {p});
  model.hessian = allocate_scoped_array<double, 2>(scope, {2, 2}).as<linb::symmetric_structure>();
  model.l = {scope.allocate_array<double>(lint::packed_size(n)), n};
}

double estimate_fit_workspace_doubles(double samples) { return 10.0 * samples * samples; }

void map_model_descriptor::fit(map_model& model, gprsp::problem_descriptor const& problem) const {
  gprj::marginal_likelihood_objective objective(
      problem, options_->log_parameter_posterior ? gprj::log_jacobian::included : gprj::log_jacobian::omitted);
  opttr::optimizer optimizer(options_->optimizer, nullptr);
  // The start point is overwritten by its logarithms, so both entries must be positive on entry.
  for (double& v : model.hyperparameters) v = std::log(v);
  opttr::optimizer_result result;
  optimizer.minimize(objective, model.hyperparameters, result);
  for (long k = 0; k < model.hyperparameters.extent(); ++k) model.hyperparameters(k) = std::exp(result.x(k));

  std::cout << "value0 = " << result.value << std::endl;

  // The cast holds because the optimizer's states come from this objective's
  // make_evaluation_state.
  auto const& state = static_cast<gprj::marginal_likelihood_evaluation_state const&>(*result.evaluation_state);
  auto const& ws = state.value_workspace;
  // Copied because the state belongs to result and goes away when the fit returns.
  std::copy(ws.l.data(), ws.l.data() + ws.l.size(), model.l.data());
  model.s_squared = ws.s_squared;
  auto const& hessian = options_->log_parameter_posterior ? result.hessian : state.natural_hessian;
  for (long j = 0; j < 2; ++j) {
    for (long i = j; i < 2; ++i) model.hessian(i, j) = hessian(i, j);
  }
  compute_prediction_intermediates(model.alpha, model.whitened, model.beta, problem.h, problem.y, ws.l, ws.rt);
}

} // namespace telka::gprm
