#pragma once

#include <memory_resource>

#include "gaussian_process/gradient_hessian_workspace.hpp"
#include "gaussian_process/value_workspace.hpp"
#include "n_array/type/n_array.hpp"
#include "optimization/algorithm/objective_helper.hpp"

namespace telka::gprj {

// What the objective keeps about one point: the value workspace on a
// monotonic buffer, the covariance workspace of the sample points and the
// Hessian of F in natural parameters at the last gradient evaluation (lower
// triangle); the gradient workspace and its scratch are kept with it.
class marginal_likelihood_evaluation_state final : public optj::evaluation_state {
public:
  marginal_likelihood_evaluation_state();
  ~marginal_likelihood_evaluation_state() override;

  std::pmr::monotonic_buffer_resource buffer;
  memmg::managed_ptr<gprcv::covariance_function_workspace> covariance_workspace;
  gprpt::value_workspace value_workspace;
  n_array<double, 2, linb::symmetric_structure> natural_hessian;
  gprpt::gradient_hessian_workspace gradient_workspace;
};

// Whether the objective adds the log-Jacobian of the change to logarithms.
enum class log_jacobian { omitted, included };

// F of the problem over x = (ln l, ln eta). With the log-Jacobian switch on,
// the objective is the negative log density of (ln l, ln eta): F - x0 - x1.
// A point where F, its gradient or its Hessian is not finite is undefined.
// The problem must outlive the objective.
class marginal_likelihood_objective final : public optj::objective_helper {
public:
  marginal_likelihood_objective(gprsp::problem_descriptor const& problem, log_jacobian jacobian) noexcept
      : problem_(&problem), log_parameter_posterior_(jacobian == log_jacobian::included) {}

  std::unique_ptr<optj::evaluation_state> make_evaluation_state() const override;
  bool compute_evaluation_state(optj::point_view x, optj::evaluation_state* state) const override;
  bool compute_value(optj::point_view x, optj::evaluation_state* state, double& value) override;
  bool compute_gradient_hessian(optj::point_view x, optj::evaluation_state* state, optj::gradient_view gradient,
                                optj::hessian_view hessian) override;

private:
  gprsp::problem_descriptor const* problem_;
  bool log_parameter_posterior_;
  // The derivatives' n x n matrices, one set for every state: derivatives
  // are computed at one point at a time.
  gprpt::gradient_scratch scratch_;
};

// Chain rule from theta to u = ln theta, in place: g_i := theta_i g_i, then
// H_ij := theta_i theta_j H_ij over the lower triangle, plus g_i on the
// diagonal.
void transform_gradient_hessian(optj::gradient_view gradient, optj::hessian_view hessian,
                                n_array_view<double const, 1> theta);

} // namespace telka::gprj
