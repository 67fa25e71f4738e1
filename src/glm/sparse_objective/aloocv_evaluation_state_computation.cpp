#include <exception>
#include <iostream>

#include "base/system/panic.hpp"
#include "glm/sparse_objective/active_row_products.hpp"
#include "glm/sparse_objective/aloocv_objective.hpp"
#include "glm/sparse_objective/common_shift.hpp"
#include "glm/sparse_objective/region_spectrum.hpp"
#include "glm/sparse_objective/resolved_factor.hpp"
#include "linear_algebra/decomposition.hpp"
#include "linear_algebra/inverse.hpp"
#include "n_array/type/packed_matrix_view.hpp"
#include "optimization/algorithm/optimizer_error.hpp"

namespace telka::glmsj {

namespace {

// The inner fit at the current theta: the cost objective minimized over the
// on weights from the warm start.
struct inner_fit {
  optj::objective& objective;
  trno::optimizer const& optimizer;
};

// The sizes of one evaluation.
struct evaluation_extents {
  long weights;          // a
  long active_classes;   // A
  long samples;          // n
  long hyperparameters;  // k
};

evaluation_extents extents_of(cost_objective const& objective) {
  return {objective.descriptor->variable_indexes.extent(), objective.descriptor->active_classes.extent(),
          objective.target_vector.extent(), objective.regularizer->num_hyperparameters()};
}

// The ALO quantities of an inner solution whose gradient and Hessian are in the state: false when theta is
// undefined there (the Hessian is not positive definite, or only by rounding; its Newton step exceeds the inner
// fit's acceptable `tolerance`; a G block is singular; or the link's workspace at the ALO predictors fails).
bool compute_leverages_and_predictors(aloocv_evaluation_state& state, cost_objective const& objective,
                                      evaluation_extents const& e, region_spectrum* spectrum, double tolerance) {
  auto const& inner = static_cast<cost_evaluation_state const&>(*state.inner_state);
  auto const& descriptor = *objective.descriptor;

  // H = C C^T in place; the leverages come from C^{-1}, never from H^{-1}.
  auto hessian = lind::symmetric_subview<double>(state.inner_hessian.view());
  if (!lind::compute_inplace_cholesky_decomposition(hessian) || !resolves_every_direction(state.inner_hessian.cview()) ||
      !settles_newton_step(state.inner_hessian.cview(), state.inner_gradient.cview(), tolerance)) {
    return false;
  }
  state.inverse_cholesky_factor.resize(e.weights, e.weights);
  for (long j = 0; j < e.weights; ++j)
    for (long i = j; i < e.weights; ++i) state.inverse_cholesky_factor(i, j) = state.inner_hessian(i, j);
  auto inverse = state.inverse_cholesky_factor.view().as<linb::lower_triangular_structure>();
  if (!lini::compute_inplace_inverse(inverse)) {
    // A Cholesky factor has a positive diagonal: an internal fault.
    TELKA_PANIC("matrix should be invertible");
  }

  // T: one part per active class, as wide as its own and the later classes'
  // on weights; S from it. A regression over many samples keeps none of T's
  // columns (the derivative pass forms them again): no n x a in the state.
  long pairs = e.hyperparameters * (e.hyperparameters + 1) / 2;
  state.predictor_gradient_array.resize(shape<3>{e.active_classes, e.hyperparameters, e.samples});
  state.predictor_hessian_array.resize(shape<3>{e.active_classes, pairs, e.samples});
  state.leverage_matrix.resize(lint::packed_size(e.active_classes), e.samples);
  bool blocks = takes_sample_blocks(*objective.loss_link, descriptor, objective.feature_matrix.rows());
  state.spectrum = blocks && spectrum != nullptr ? spectral_leverages_at(*spectrum, objective, state) : nullptr;
  compute_region_leverages(state, objective, inverse, blocks);

  // G_i = I - A_i S_i for every sample, factored in place; a singular
  // block leaves theta undefined.
  state.g_factorizations.reshape(e.active_classes, e.samples);
  if (!glmalo::compute_g_factorizations(inner.derivative2_matrix.cview(), state.leverage_matrix.cview(),
                                        state.g_factorizations))
    return false;

  state.g_solution_matrix.resize(e.active_classes, e.samples);
  state.loo_predictor_matrix.resize(e.active_classes, e.samples);
  glmalo::compute_u_tilde_matrix(inner.predictor_matrix.cview(), inner.derivative1_matrix.cview(),
                                 state.leverage_matrix.cview(), state.g_factorizations, state.g_solution_matrix,
                                 state.loo_predictor_matrix);
  return objective.loss_link->compute_workspace(state.loo_predictor_matrix.cview(), descriptor.active_classes,
                                                state.loo_link_workspace.get());
}

// False when the inner fit's exception leaves theta undefined; otherwise
// writes its text to standard output and returns true. Defined below the
// inner fit that calls it.
bool report_inner_failure(std::exception const& error);

// The inner minimization from the warm start into the state's solution,
// gradient, Hessian and inner state: false when theta is undefined there.
// The result record works on the state's arrays in place: the solution, the
// gradient and the Hessian end as those of the final point, and the
// optimizer replaces the inner state by the one it evaluated there (the
// previous one is released). The cost state keeps the link's first and
// second derivatives at the final point, which the ALO step needs.
bool minimize_inner(aloocv_evaluation_state& state, inner_fit const& fit,
                    n_array_view<double const, 1> warm_start_vector, evaluation_extents const& e) {
  state.x.resize(e.weights);
  std::copy(warm_start_vector.begin(), warm_start_vector.end(), state.x.begin());
  state.inner_gradient.resize(e.weights);
  state.inner_hessian.resize(shape<2>{e.weights, e.weights});
  trno::optimizer_result result;
  result.x = state.x.view();
  result.evaluation_state = &state.inner_state;
  result.gradient = state.inner_gradient.view();
  result.hessian = state.inner_hessian.view();
  result.hessian_summands = e.samples + 1; // each Hessian entry sums the loss over the samples and the penalty
  try {
    fit.optimizer.minimize(result, fit.objective);
    if (!result.termination.acceptable) {
      // Short of the acceptable gradient, or at an indefinite Hessian.
      TELKA_PANIC("optimization failure");
    }
  } catch (std::exception const& error) {
    if (!report_inner_failure(error)) return false;
    TELKA_PANIC("optimization failure");
  }
  return true;
}

// The inner trust-region subproblem stalls (its shift stops moving) when
// the Hessian is singular to rounding along the step, as it is with both
// class rows of a feature on with opposite signs at a ridge penalty near 0:
// the loss and the penalty are flat along a shift of both rows. The minimum
// is not determined along that direction, so theta is undefined there, as
// it is where a finished fit's Hessian has no factor that resolves every
// direction; the outer optimizer shrinks its step and the region starter
// raises the ridge hyperparameter. Every other failure ends the
// computation, since the outer optimizer could not tell it from a bad
// theta; its text goes to standard output first.
bool report_inner_failure(std::exception const& error) {
  if (dynamic_cast<optb::optimizer_subproblem_error const*>(&error) != nullptr) return false;
  std::cout << "error: " << error.what() << std::endl;
  return true;
}

// The inner solution settled along its common shifts, with the inner state,
// the gradient and the Hessian evaluated again where it moved: false when
// theta is undefined there.
bool settle_inner_solution(aloocv_evaluation_state& state, cost_objective& objective, common_shifts const& shifts) {
  if (!settle_common_shifts(state.x.view(), shifts)) return true;
  auto x = state.x.cview();
  optj::evaluation_state* inner = state.inner_state.get();
  return objective.compute_evaluation_state(x, inner) &&
         objective.compute_gradient(x, inner, state.inner_gradient.view()) &&
         objective.compute_hessian(x, inner, state.inner_hessian.view());
}

// No weight on: every predictor is 0 and leaving a sample out changes
// nothing, so the ALO predictors are the (empty) predictors themselves.
bool compute_without_weights(aloocv_evaluation_state& state, cost_objective const& objective,
                             evaluation_extents const& e) {
  long pairs = e.hyperparameters * (e.hyperparameters + 1) / 2;
  state.predictor_gradient_array.resize(shape<3>{0, e.hyperparameters, e.samples});
  state.predictor_hessian_array.resize(shape<3>{0, pairs, e.samples});
  state.g_solution_matrix.resize(0, e.samples);
  state.loo_predictor_matrix.resize(0, e.samples);
  return objective.loss_link->compute_workspace(state.loo_predictor_matrix.cview(),
                                                objective.descriptor->active_classes, state.loo_link_workspace.get());
}

} // namespace

bool compute_initial_evaluation_state(aloocv_evaluation_state& state, cost_objective& objective,
                                      trno::optimizer const& inner_optimizer,
                                      n_array_view<double const, 1> warm_start_vector,
                                      region_spectrum* spectrum) {
  auto e = extents_of(objective);
  state.spectrum = nullptr;
  // Flat directions of the warm start's pattern curve the inner fit's
  // Hessian; its final Hessian is then evaluated again without them.
  common_shifts flat;
  find_common_shifts(flat, warm_start_vector, objective);
  bool curved = has_flat_directions(flat);
  flat_curvature_objective curved_objective(objective, flat);
  optj::objective& inner = curved ? static_cast<optj::objective&>(curved_objective) : objective;
  if (!minimize_inner(state, inner_fit{inner, inner_optimizer}, warm_start_vector, e)) return false;
  if (curved && !objective.compute_hessian(state.x.cview(), state.inner_state.get(), state.inner_hessian.view())) {
    return false;
  }
  common_shifts shifts;
  find_common_shifts(shifts, state.x.cview(), objective);
  if (!settle_inner_solution(state, objective, shifts)) return false;
  if (e.weights == 0) return compute_without_weights(state, objective, e);
  // Along the common shifts the Hessian takes the curvature of their weights
  // instead of the ridge's alone, which leaves every ALO-CV quantity as it is.
  add_common_shift_curvature(state.inner_hessian.view(), shifts);
  // The region's spectrum holds the features' Gram matrix without that
  // curvature: where there is a flat direction the factor gives the
  // leverages.
  return compute_leverages_and_predictors(state, objective, e, has_flat_directions(shifts) ? nullptr : spectrum,
                                          inner_optimizer.options().termination.acceptable_gradient_tolerance) &&
         determines_inner_minimum(state, objective);
}

} // namespace telka::glmsj
