#pragma once

#include "base/function/function_ref.hpp"
#include "n_array/type/n_array_view.hpp"

namespace telka::numqd {

struct exp_sinh_integrator_options {
  // Converged when the estimate changes by less than tolerance times the
  // smallest component of the L1 estimate.
  double tolerance = 0;
};

struct exp_sinh_integrator_result {
  // The largest absolute change of a component between the last two rows.
  double error = 0;
  // One entry per integrand component, provided by the caller; its length
  // sets the number of components. Holds the integrals on success.
  n_array_view<double, 1> values;
};

// Integrates a vector-valued function over [0, infinity) with the exp-sinh
// rule, halving the step row by row (rows 0 to 10 of the shared table) until
// the estimate stops changing; each row reuses every earlier evaluation.
class exp_sinh_integrator {
public:
  explicit exp_sinh_integrator(exp_sinh_integrator_options const& options) : options_(&options) {}
  explicit exp_sinh_integrator(exp_sinh_integrator_options&&) = delete; // the options must outlive it

  // The integrand writes its components at x into out and returns false where
  // it cannot be evaluated; integrate then returns false (before the end of
  // the first row without touching the result). Fails with "integrand not
  // finite" when the L1 estimate is not finite after any row from row 2 on.
  // Not converging within the table is no failure: the caller judges error.
  bool integrate(exp_sinh_integrator_result& result,
                 basf::function_ref<bool(n_array_view<double, 1> out, double x)> integrand) const;

private:
  exp_sinh_integrator_options const* options_;
};

} // namespace telka::numqd
