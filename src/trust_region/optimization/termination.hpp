#pragma once

#include <cstdint>
#include <limits>

#include "n_array/type/n_array_view.hpp"

// The gradient and Hessian tests that end a trust-region minimization.
namespace telka::opttrm {

struct termination_options {
  // Hessian diagonal entries below it in magnitude do not scale the
  // gradient and are left out of the positive-semidefiniteness test.
  double diagonal_threshold;
  double acceptable_gradient_tolerance;
  double target_gradient_tolerance;
};

// Outcome of the positive-semidefiniteness test of the Hessian.
enum class hessian_test_status : std::int32_t { not_tested = -1, passed = 0, failed = 1 };

struct termination_state {
  double scaled_gradient_norm = std::numeric_limits<double>::quiet_NaN();
  bool acceptable = false;
  bool target = false;
  // Left as it was when the test was not made.
  hessian_test_status hessian_status = hessian_test_status::not_tested;
};

struct termination_problem {
  n_array_view<double const, 1> gradient;
  n_array_view<double const, 2, linb::symmetric_structure> hessian;
  // The terms summed into each Hessian entry (the samples of a loss and its
  // penalty), which set the rounding that the Hessian test allows.
  long hessian_summands = 1;
};

// The scaled gradient norm against both tolerances (strict; NaN fails);
// when acceptable, the positive-semidefiniteness test up to the rounding of
// a sum of hessian_summands terms (opta::is_positive_semidefinite_to_rounding),
// whose failure clears both flags.
void compute_termination_state(termination_state& state, termination_problem const& problem,
                               termination_options const& options);

} // namespace telka::opttrm
