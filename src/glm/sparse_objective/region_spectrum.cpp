/*
 * Chooses between two ways to get the leverages of one evaluation: a decomposition kept for the
 * whole region, or the inverse Cholesky factor of this point. The decomposition depends on the
 * features and the free weights alone, so spectral_leverages_at forms it at most once and then
 * moves it from point to point through c and lambda. It leaves the point in state.spectral, which
 * compute_region_leverages reads when state.spectrum is set; setting state.spectrum is left to the
 * caller.
 */
#include "glm/sparse_objective/region_spectrum.hpp"

#include "base/math/floating_point.hpp"
#include "base/memory/scoped_allocator.hpp"
#include "glm/sparse_objective/active_row_products.hpp"
#include "n_array/type/scoped_array.hpp"

namespace telka::glmsj {

namespace {

// The point of the region's spectrum at the state's inner solution: the
// common loss curvature c and lambda = rho / c, when the inner Hessian is
// c Z Z^T + rho P (every sample of the same positive curvature, every
// penalized weight of the same regularizer curvature rho, every free one of
// none); false otherwise.
bool find_spectral_point(region_spectrum const& spectrum, cost_objective const& objective,
                         aloocv_evaluation_state const& state, glmalo::spectral_point& point) {
  auto const& inner = static_cast<cost_evaluation_state const&>(*state.inner_state);
  auto const& descriptor = *objective.descriptor;
  auto curvatures = inner.derivative2_matrix.cview();
  long n = curvatures.columns(), a = state.x.extent();
  if (curvatures.rows() != 1 || n == 0) return false;
  double c = curvatures(0, 0);
  // The negated comparison also rejects NaN, and c is a divisor below.
  if (!(c > 0.0) || !basmt::is_finite(c)) return false;
  for (long i = 1; i < n; ++i)
    if (curvatures(0, i) != c) return false;
  auto scope = make_scoped_allocator();
  auto rho = allocate_scoped_array<double, 1>(scope, {a});
  if (objective.regularizer->compute_grad2_weight_vector(rho, objective.hyperparameter_vector, state.x.cview(),
                                                         descriptor.variable_indexes, descriptor.variable_signs) !=
      mdlr::regularizer_status::computed)
    return false;
  // Stays 0 when every weight is free, which gives a shift of 0.
  double penalty = 0.0;
  bool seen = false;
  for (long i = 0; i < a; ++i) {
    if (spectrum.free_weights(i)) {
      if (rho(i) != 0.0) return false;
    } else if (!seen) {
      penalty = rho(i);
      seen = true;
    } else if (rho(i) != penalty) {
      return false;
    }
  }
  // With c = 0.25 and rho = 0.5 the shift is 2, since c Z Z^T + rho P = c (Z Z^T + 2 P). A tiny c
  // can overflow the quotient, hence the check that follows.
  point = {.curvature = c, .shift = penalty / c};
  return basmt::is_finite(point.shift);
}

} // namespace

glmalo::spectral_leverages const* spectral_leverages_at(region_spectrum& spectrum, cost_objective const& objective,
                                                        aloocv_evaluation_state& state) {
  using status = region_spectrum::status;
  if (spectrum.state == status::unusable) return nullptr;
  long a = state.x.extent();
  glmalo::spectral_point point;
  // A point that does not qualify leaves the spectrum's status alone, so a later point of the
  // region can still form or use it; a failed forming below rules it out for good.
  if (!find_spectral_point(spectrum, objective, state, point)) return nullptr;
  if (spectrum.state == status::unformed) {
    form_region_gram(spectrum.gram, objective.feature_matrix);
    auto const& gram = spectrum.gram.matrix;
    bool formed = glmalo::form_spectral_leverages(spectrum.leverages, objective.feature_matrix,
                                                  n_array_view<double const, 2>(gram.data(), a, a),
                                                  spectrum.free_weights.cview(), spectrum.rotated_capacity);
    spectrum.state = formed ? status::formed : status::unusable;
    if (!formed) return nullptr;
  }
  state.spectral = point;
  return &spectrum.leverages;
}

void compute_region_leverages(aloocv_evaluation_state& state, cost_objective const& objective,
                              glmalo::lower_factor_view inverse, bool sample_blocks) {
  if (state.spectrum == nullptr) {
    compute_active_leverages(objective.feature_matrix, *objective.descriptor, inverse, sample_blocks,
                             state.t_half_matrix, state.leverage_matrix.view());
    return;
  }
  state.t_half_matrix = glma::multipart_matrix();
  state.spectral_sums.resize(2, state.leverage_matrix.columns());
  // The vector view spans columns() entries from the start of the leverage matrix, which is all of
  // it when there is one active class.
  glmalo::compute_spectral_leverages(
      *state.spectrum, state.spectral, objective.feature_matrix,
      n_array_view<double, 1>(state.leverage_matrix.data(), state.leverage_matrix.columns()), state.spectral_sums.view());
}

} // namespace telka::glmsj
