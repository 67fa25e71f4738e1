#pragma once

#include "base/memory/scoped_allocator.hpp"
#include "gaussian_process/problem_descriptor.hpp"
#include "gaussian_process/value_workspace.hpp"
#include "n_array/type/n_array_view.hpp"
#include "trust_region/optimization/trust_region_optimizer.hpp"

namespace telka::gprpx {

// What the approximation needs of the mode: lp(mode) and the 2p + 1
// auxiliary values there (S^2, beta, the scales of beta), by which the
// auxiliaries of every grid point are divided.
struct reference_evaluation {
  double value = 0;
  n_array_view<double, 1> auxiliaries; // 2p + 1, scoped memory
};

void setup_reference_evaluation(reference_evaluation& reference, scoped_allocator& scope, long p);

// From the mode search over the log-Jacobian objective (whose value is -lp):
// value = -result.value, auxiliaries from the value workspace of the result's
// evaluation state (its L, R^T and S^2 keep their meaning after the last
// gradient evaluation).
void fill_reference_evaluation(reference_evaluation& reference, opttr::optimizer_result const& result,
                               gprsp::problem_descriptor const& problem);

// out[0] = S^2; for p > 0 out[1..p] = beta = A^-1 H G y and out[p+1..2p] =
// sqrt(d_i S^2) with d the diagonal of A^-1, all from a computed workspace.
void evaluate_auxillary_interpolants(n_array_view<double, 1> out, gprpt::value_workspace const& ws,
                                     gprsp::problem_descriptor const& problem);

} // namespace telka::gprpx
