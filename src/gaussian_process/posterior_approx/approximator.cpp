/*
 * Builds a posterior approximation in a fixed chain: the bracketer finds the ends, the transformer
 * is made from them, the separable fit fills nodes and samples through it, and the interpolator
 * then drives an evaluator that uses all of these. The separable fit and the evaluator share one
 * value workspace. Results go into the caller's record, whose grid and auxiliaries pointers must
 * be set beforehand.
 */
#include "gaussian_process/posterior_approx/approximator.hpp"

#include <cmath>
#include <memory_resource>
#include <stdexcept>

#include "gaussian_process/posterior_approx/monotonic_transformer.hpp"
#include "gaussian_process/posterior_approx/separable_fit.hpp"
#include "n_array/type/scoped_array.hpp"

namespace telka::gprpx {

void setup_posterior_approximation_result(posterior_approximation_result& result, scoped_allocator& scope,
                                          approximator_options const& options) {
  long count = options.separable_node_count;
  // A view that already has memory is kept as it is, so a caller may supply its own, which must
  // then fit the node count.
  if (result.nodes.data() == nullptr) result.nodes = allocate_scoped_array<double, 1>(scope, {count});
  if (result.samples.data() == nullptr) result.samples = allocate_scoped_array<double, 2>(scope, {count, 2});
}

void approximator::approximate_posterior(posterior_approximation_result& result,
                                         gprsp::problem_descriptor const& problem,
                                         n_array_view<double const, 1> mode, reference_evaluation const& reference,
                                         n_array_view<double const, 2> v,
                                         n_array_view<double const, 1> eigenvalues) const {
  // A tolerance at or below 0 (or NaN) would refine every subgrid up to the
  // level limit: some 10^5 points, each an O(n^3) evaluation keeping
  // n(n+1)/2 doubles.
  double tolerance = options_->interpolator.tolerance;
  // The negated comparison catches NaN, for which tolerance > 0 is false; isfinite then rejects
  // infinity.
  if (!(tolerance > 0) || !std::isfinite(tolerance)) {
    throw std::invalid_argument("interpolation tolerance must be finite and positive");
  }
  if (options_->separable_node_count < 1) {
    throw std::invalid_argument("separable node count must be positive");
  }

  // Subtracting from the log density divides the density itself, here by
  // exp(bracket_log_density_drop) relative to the reference point.
  double target = reference.value - bracket_log_density_drop;
  bracketer(options_->bracketer)
      .bracket_posterior(result.bracketer, problem, mode, reference.value, v, eigenvalues, target);
  monotonic_transformer transformer(mode, v, result.bracketer.ends);

  // Declared ahead of covariance and ws so that it outlives both, since they draw their memory
  // from it.
  std::pmr::monotonic_buffer_resource buffer(1024, std::pmr::get_default_resource());
  memmg::managed_ptr<gprcv::covariance_function_workspace> covariance(&buffer);
  gprpt::value_workspace ws;
  gprpt::setup_value_workspace(ws, covariance, &buffer, problem);

  fit_separable_posterior_approximation(result.samples, result.nodes, ws, transformer, problem, reference.value);

  // Record i of the list must belong to the evaluator's call i.
  result.auxiliaries->clear();
  // Takes the nodes and samples just fitted, so it cannot be built before the separable fit has
  // run.
  posterior_evaluator evaluator(*result.auxiliaries, ws, transformer, problem, reference, result.nodes,
                                result.samples, options_->memory_limit_bytes);
  sgdi::fit_interpolation_result fit{result.grid};
  sgdi::interpolator(options_->interpolator).fit_interpolation(fit, evaluator);
}

} // namespace telka::gprpx
