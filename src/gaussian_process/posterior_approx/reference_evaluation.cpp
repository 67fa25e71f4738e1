/*
 * Computes the log posterior at the mode and the auxiliary values there, which serve as divisors
 * for those of the grid points. setup_reference_evaluation must provide the memory before
 * fill_reference_evaluation writes to it. The posterior evaluator calls
 * evaluate_auxillary_interpolants too, so both sides of the division follow the same formulas.
 */
#include "gaussian_process/posterior_approx/reference_evaluation.hpp"

#include <cmath>

#include "gaussian_process/marginal_likelihood_objective.hpp"
#include "linear_algebra/inverse.hpp"
#include "linear_algebra/product/product.hpp"
#include "linear_algebra/solve.hpp"
#include "n_array/type/scoped_array.hpp"

namespace telka::gprpx {

void setup_reference_evaluation(reference_evaluation& reference, scoped_allocator& scope, long p) {
  reference.auxiliaries = allocate_scoped_array<double, 1>(scope, {2 * p + 1});
}

void fill_reference_evaluation(reference_evaluation& reference, opttr::optimizer_result const& result,
                               gprsp::problem_descriptor const& problem) {
  reference.value = -result.value;
  // The cast is unchecked: the result must come from the marginal likelihood objective and hold an
  // evaluation state.
  auto const& state = static_cast<gprj::marginal_likelihood_evaluation_state const&>(*result.evaluation_state);
  evaluate_auxillary_interpolants(reference.auxiliaries, state.value_workspace, problem);
}

void evaluate_auxillary_interpolants(n_array_view<double, 1> out, gprpt::value_workspace const& ws,
                                     gprsp::problem_descriptor const& problem) {
  out[0] = ws.s_squared;
  long n = problem.h.columns(), p = problem.h.rows();
  if (p == 0) return;
  lind::packed_lower_triangular_view<double const> l = ws.l;
  lind::packed_lower_triangular_view<double const> rt = ws.rt;
  auto scope = make_scoped_allocator();
  auto gy = allocate_scoped_array<double, 1>(scope, {n});
  gy.assign(problem.y);
  // The two triangular solves turn y into G y, the inverse of L L^T applied to y.
  lins::inplace_left_solve(gy, l);
  lins::inplace_left_solve(gy, lint::transpose(l));
  auto beta = out.segment(1, p);
  linp::inplace_product(beta, 1.0, problem.h, gy, 0.0);
  // A = R^T R, so solving with R^T and then R applies A^-1 in place, directly in out.
  lins::inplace_left_solve(beta, rt);
  lins::inplace_left_solve(beta, lint::transpose(rt));
  auto scales = out.segment(1 + p, p);
  lini::compute_inplace_cholesky_diagonal_inverse(scales, rt);
  // A diagonal entry of 0.25 with S^2 = 4 gives a scale of 1.
  for (double& s : scales) s = std::sqrt(s * ws.s_squared);
}

} // namespace telka::gprpx
