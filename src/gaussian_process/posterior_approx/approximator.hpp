#pragma once

#include <limits>

#include "base/memory/scoped_allocator.hpp"
#include "gaussian_process/posterior_approx/bracketer.hpp"
#include "gaussian_process/posterior_approx/posterior_evaluator.hpp"
#include "gaussian_process/posterior_approx/reference_evaluation.hpp"
#include "gaussian_process/problem_descriptor.hpp"
#include "n_array/type/n_array_view.hpp"
#include "sparse_grid/grid.hpp"
#include "sparse_grid/interpolator.hpp"

// The approximation of the posterior density of u = (ln l, ln eta) relative
// to its mode: the bracket rectangle, the monotone map of the unit square
// onto it, the separable fit along its axes and the sparse-grid interpolant
// of the density over the separable factor, with the auxiliaries of every
// grid point.
namespace telka::gprpx {

struct approximator_options {
  bracketer_options bracketer;
  // Chebyshev nodes of the separable fit per axis, at least 1 (odd puts a
  // node on the mode).
  long separable_node_count = 0;
  // Its tolerance must be finite and positive.
  sgdi::interpolator_options interpolator{};
  // The memory the grid's points may take (approximation_bytes); an
  // expansion that would go beyond it fails with
  // approximation_memory_error before it is evaluated.
  double memory_limit_bytes = std::numeric_limits<double>::infinity();
};

struct posterior_approximation_result {
  bracketer_result bracketer;
  // The caller's empty grid and auxiliaries list, which the approximation
  // fills.
  sgdi::grid* grid = nullptr;
  posterior_evaluation_auxiliaries_list* auxiliaries = nullptr;
  n_array_view<double, 1> nodes;   // separable nodes, count
  n_array_view<double, 2> samples; // separable samples, count x 2
};

// Gives the still-empty nodes and samples views scoped memory for the
// options' node count.
void setup_posterior_approximation_result(posterior_approximation_result& result, scoped_allocator& scope,
                                          approximator_options const& options);

class approximator {
public:
  explicit approximator(approximator_options const& options) noexcept : options_(&options) {}

  // mode, lp there and its auxiliaries in reference, v and eigenvalues
  // (ascending) of the Hessian of -lp at the mode. Fails with "interpolation
  // tolerance must be finite and positive" or "separable node count must be
  // positive" before any evaluation; bad_optimum_error,
  // approximation_memory_error, the bracketer's and the solvers' failures
  // pass through.
  void approximate_posterior(posterior_approximation_result& result, gprsp::problem_descriptor const& problem,
                             n_array_view<double const, 1> mode, reference_evaluation const& reference,
                             n_array_view<double const, 2> v, n_array_view<double const, 1> eigenvalues) const;

private:
  approximator_options const* options_;
};

} // namespace telka::gprpx
