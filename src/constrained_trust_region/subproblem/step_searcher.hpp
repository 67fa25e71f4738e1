#pragma once

#include <cstdint>

#include "base/function/function_ref.hpp"
#include "n_array/type/n_array_view.hpp"
#include "optimization/algorithm/constrained_optimizer_observer.hpp"
#include "optimization/algorithm/objective.hpp"
#include "programming/qcqp/qcq_program.hpp"

// One acceptable step of the constrained trust-region optimizer: a normal
// (penalty) step that reduces the violation of the violated constraints plus
// a tangential step that reduces the objective model while the quadratic
// constraint models stay satisfied, both quadratically constrained programs.
// The trust region is the box max_i |s_i| <= radius; trials are judged by the
// merit function f + rho v, v = sum_j max(-c_j, 0). Every trial writes trace
// lines to standard output. Constraint gradients are n x m (column j that of
// c_j), constraint Hessians n x n x m.
namespace telka::ctrsp {

struct step_searcher_options {
  prgqcq::solver_options solver;
  // The search gives up when the radius falls below it.
  double minimum_radius;
  // The normal step is confined to this fraction of the radius.
  double penalty_step_radius_fraction;
};
static_assert(sizeof(step_searcher_options) == 10 * 8);

// The current point.
struct evaluation0_descriptor {
  n_array_view<double const, 1> x;
  double value;
  n_array_view<double const, 1> gradient;
  n_array_view<double const, 2, linb::symmetric_structure> hessian;
  n_array_view<double const, 2, linb::symmetric_structure> adjusted_lagrangian_hessian; // B
  n_array_view<std::int64_t const, 1> active;
  n_array_view<double const, 1> constraint_values;
  n_array_view<double const, 2> constraint_gradients;
  n_array_view<double const, 3> constraint_hessians;
  double violation;
  // The multipliers of the current point's active set.
  n_array_view<double const, 1> multipliers;
};

// Arrays provided by the caller; multipliers and active indices have room
// for min(n, m) entries and get the step's count on acceptance.
struct step_searcher_result {
  n_array_view<double, 1> x;
  optj::evaluation_state* trial_state;
  n_array_view<double, 1> constraint_values;
  n_array_view<double, 1> constraint_values_copy;
  n_array_view<double, 1> multipliers;
  n_array_view<std::int64_t, 1> active;
  double step_length = 0.0;
  double value = 0.0;
  double violation = 0.0;
  double radius = 0.0;  // in: current, out: next
  double penalty = 0.0; // in and out
};

// Evaluates a trial point: its value, constraint values and their copy, in
// the given state; whether the point is defined.
using evaluation_callback =
    basf::function_ref<bool(double& value, n_array_view<double, 1> constraint_values,
                            n_array_view<double, 1> constraint_values_copy, optj::evaluation_state* state,
                            n_array_view<double const, 1> x, ctrob::subproblem_step_event const& step)>;

// What the step search does after a trial.
enum class search_verdict : std::int32_t { give_up = 0, accept = 1, try_again = 2 };

// Radius management: each call updates the radius and judges the trial.
class step_searcher_director {
public:
  explicit step_searcher_director(step_searcher_options const& options) noexcept : options_(&options) {}
  explicit step_searcher_director(step_searcher_options&&) = delete; // the options must outlive it
  search_verdict on_evaluation_failure(double& radius, double step_length) const;
  search_verdict on_evaluation_success(double& radius, double step_length, double ratio) const;

private:
  step_searcher_options const* options_;
};

class step_searcher {
public:
  explicit step_searcher(step_searcher_options const& options) noexcept : options_(&options) {}
  explicit step_searcher(step_searcher_options&&) = delete; // the options must outlive it

  // True with the accepted trial in the result; false when the search gives up.
  bool find_acceptable_step(step_searcher_result& result, evaluation_callback evaluate,
                            evaluation0_descriptor const& current) const;

private:
  step_searcher_options const* options_;
};

// rho = 2 max(rho, -dq / d), d = v_p - v_0, when -dq - rho d < -rho d / 2.
void update_penalty(double& penalty, double violation, double linearized_violation, double model_change);

} // namespace telka::ctrsp
