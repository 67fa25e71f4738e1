#include "glm/bayesian/hyperparameter_integrator.hpp"

#include <cmath>
#include <stdexcept>

#include "base/memory/scoped_allocator.hpp"
#include "base/system/interruption.hpp"
#include "n_array/type/scoped_array.hpp"
#include "numeric/quadrature/exp_sinh_quadrature_table.hpp"

namespace telka::glblm2 {

namespace {

constexpr double epsilon = 2.220446049250313e-16;  // 2^-52

// exp(L) spans far more than the range of a double once there are a few
// hundred features: weights are formed as exp(L - reference) with a
// reference near the largest L, and a pass that meets an L more than this
// above its reference starts again from that L.
constexpr double headroom = 64.0;
// Each new pass raises the reference by more than the headroom.
constexpr int max_passes = 16;
// The rows of the quadrature table that every integration evaluates; the
// first reference is the largest L at their nodes.
constexpr long reference_rows = 3;

// The posterior of lambda at the node t (r = 1 - exp(-t)); false for the
// nodes of the far tail, whose r rounds to 1 and which contribute nothing.
bool evaluate_node(double& lambda, glbml::lambda_posterior_computation_result& posterior,
                   recovery_rate_solver const& solver, glbml::lambda_posterior_problem_descriptor const& problem,
                   double t) {
  double a = std::exp(-t);
  if (a < epsilon) return false;
  double r = 1.0 - a;
  solver.solve(lambda, problem.s, r);
  glbml::compute_lambda_posterior(posterior, problem, lambda, r);
  return true;
}

double compute_reference_log_posterior(recovery_rate_solver const& solver,
                                       glbml::lambda_posterior_problem_descriptor const& problem) {
  auto const& table = numqd::get_exp_sinh_quadrature_table();
  double reference = -HUGE_VAL;
  for (long row = 0; row < reference_rows; ++row) {
    n_array_view<double const, 1> nodes, weights;
    table.get_row(nodes, weights, row);
    for (long k = 0; k < nodes.extent(); ++k) {
      double lambda = 0.0;
      glbml::lambda_posterior_computation_result posterior;
      if (evaluate_node(lambda, posterior, solver, problem, nodes(k)) && posterior.log_posterior > reference) {
        reference = posterior.log_posterior;
      }
    }
  }
  return std::isfinite(reference) ? reference : 0.0;
}

} // namespace

void hyperparameter_integrator::integrate(hyperparameter_integrator_result& result, moment_integrand integrand,
                                          glbml::lambda_posterior_problem_descriptor const& problem) const {
  recovery_rate_solver solver(options_->solver);
  numqd::exp_sinh_integrator integrator(options_->integrator);
  long c = result.moments.extent();
  auto scope = make_scoped_allocator();
  auto values = allocate_scoped_array<double, 1>(scope, {c + 1});

  double reference = compute_reference_log_posterior(solver, problem);
  for (int pass = 0;; ++pass) {
    bool exceeded = false;
    double raised = reference;
    // Value 0: the weight of lambda; values 1 to c: the moments times it.
    auto weighted_moments = [&](n_array_view<double, 1> out, double t) {
      bassy::check_interruption();
      double lambda = 0.0;
      glbml::lambda_posterior_computation_result posterior;
      if (!evaluate_node(lambda, posterior, solver, problem, t)) {
        out = 0.0;
        return true;
      }
      if (posterior.log_posterior > reference + headroom) {
        exceeded = true;
        raised = posterior.log_posterior;
        return false;
      }
      double b = std::exp(posterior.log_posterior - reference);
      integrand(out.segment(1, c), lambda);
      out(0) = b;
      for (long k = 1; k <= c; ++k) out(k) *= b;
      return true;
    };
    numqd::exp_sinh_integrator_result integral{0.0, values};
    integrator.integrate(integral, weighted_moments);
    if (!exceeded) break;
    if (pass + 1 == max_passes) {
      throw std::runtime_error("the posterior weight of the ridge strength could not be scaled into range");
    }
    reference = raised;
  }
  result.normalizer = values(0);
  for (long k = 0; k < c; ++k) result.moments(k) = values(k + 1) / values(0);
}

} // namespace telka::glblm2
