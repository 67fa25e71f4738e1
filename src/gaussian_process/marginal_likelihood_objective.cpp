/*
 * Evaluates a function of two logarithmic parameters and its derivatives for a minimizer, in
 * stages that share one state object. After the state is made, compute_evaluation_state fills its
 * value workspace at x, and compute_value and compute_gradient_hessian read that workspace, so
 * each needs a successful fill at the same x first. Derivatives are formed in the exponentiated
 * parameters and then carried over to the logarithms in place.
 */
#include "gaussian_process/marginal_likelihood_objective.hpp"

#include <cmath>

#include "base/math/floating_point.hpp"
#include "base/system/interruption.hpp"
#include "base/system/panic.hpp"
#include "n_array/type/scoped_array.hpp"

namespace telka::gprj {

// buffer is declared before the workspaces, so it is destroyed after them and the memory they took
// from it stays valid while their destructors run.
marginal_likelihood_evaluation_state::marginal_likelihood_evaluation_state()
    : buffer(1024, std::pmr::get_default_resource()), natural_hessian({2, 2}) {}

marginal_likelihood_evaluation_state::~marginal_likelihood_evaluation_state() = default;

std::unique_ptr<optj::evaluation_state> marginal_likelihood_objective::make_evaluation_state() const {
  auto state = std::make_unique<marginal_likelihood_evaluation_state>();
  gprpt::setup_value_workspace(state->value_workspace, state->covariance_workspace, &state->buffer, *problem_);
  gprpt::setup_gradient_hessian_workspace(state->gradient_workspace, &state->buffer);
  return state;
}

bool marginal_likelihood_objective::compute_evaluation_state(optj::point_view x, optj::evaluation_state* state) const {
  // Each evaluation is a factorization of order n: a point to give up at.
  bassy::check_interruption();
  auto& s = static_cast<marginal_likelihood_evaluation_state&>(*state);
  // x = (0, 0) stands for the natural parameters (1, 1); the exponential keeps them from going
  // negative wherever the minimizer steps.
  return gprpt::compute_value_workspace(s.value_workspace, *problem_, std::exp(x(0)), std::exp(x(1)));
}

bool marginal_likelihood_objective::compute_value(optj::point_view x, optj::evaluation_state* state, double& value) {
  auto const& s = static_cast<marginal_likelihood_evaluation_state const&>(*state);
  value = gprpt::compute_value(s.value_workspace);
  // With F = 3 at x = (0.5, -2) the value becomes 3 - 0.5 + 2 = 4.5.
  if (log_parameter_posterior_) value -= x(0) + x(1);
  return basmt::is_finite(value);
}

bool marginal_likelihood_objective::compute_gradient_hessian(optj::point_view x, optj::evaluation_state* state,
                                                             optj::gradient_view gradient, optj::hessian_view hessian) {
  bassy::check_interruption();
  auto& s = static_cast<marginal_likelihood_evaluation_state&>(*state);
  auto scope = make_scoped_allocator();
  auto theta = allocate_scoped_array<double, 1>(scope, {2});
  theta(0) = std::exp(x(0));
  theta(1) = std::exp(x(1));
  auto& gw = s.gradient_workspace;
  gprpt::compute_gradient_hessian_workspace(gw, s.value_workspace, *problem_, theta(0), scratch_);
  gprpt::compute_gradient_hessian(gradient, hessian, gw, s.value_workspace);
  // Entry (0, 1) is not tested because only the lower triangle is used. On failure the outputs are
  // already overwritten, but natural_hessian keeps its earlier contents.
  if (!basmt::is_finite(gradient(0)) || !basmt::is_finite(gradient(1)) || !basmt::is_finite(hessian(0, 0)) ||
      !basmt::is_finite(hessian(1, 0)) || !basmt::is_finite(hessian(1, 1))) {
    return false;
  }
  if (hessian.rows() != hessian.columns()) TELKA_PANIC("shape must be equal dimensional");
  s.natural_hessian.resize(hessian.extents());
  for (long j = 0; j < 2; ++j) {
    // Has to be copied before the transform below, which overwrites hessian in place.
    for (long i = j; i < 2; ++i) s.natural_hessian(i, j) = hessian(i, j);
  }
  transform_gradient_hessian(gradient, hessian, theta);
  if (log_parameter_posterior_) {
    // The term -x0 - x1 is linear in x, so it shifts the gradient by -1 and leaves the Hessian
    // alone. Subtracting before the transform would scale the shift by theta and leak it into the
    // diagonal.
    gradient(0) -= 1.0;
    gradient(1) -= 1.0;
  }
  return true;
}

void transform_gradient_hessian(optj::gradient_view gradient, optj::hessian_view hessian,
                                n_array_view<double const, 1> theta) {
  long n = gradient.extent();
  // The gradient goes first because the diagonal below adds its scaled entries. For theta_0 = 2,
  // g_0 = 5 and H_00 = 4, g_0 becomes 10 and H_00 becomes 2 * 2 * 4 + 10 = 26.
  for (long i = 0; i < n; ++i) gradient(i) *= theta(i);
  for (long j = 0; j < n; ++j) {
    for (long i = j; i < n; ++i) {
      hessian(i, j) *= theta(i) * theta(j);
      if (i == j) hessian(i, j) += gradient(i);
    }
  }
}

} // namespace telka::gprj
