#pragma once

#include "trust_region/optimization/step_searcher.hpp"
#include "trust_region/optimization/trust_region_subproblem_solver.hpp"

// The step search of the terminating trust-region optimizer: the same
// subproblem solver, safeguard and radius adjuster as the trust-region
// optimizer's, but a search that reports giving up instead of throwing.
namespace telka::trnsp {

using opttrs::maximize_lower_triangular_matrix_solution;
using opttrs::satisfies_subproblem_stop_condition1;
using opttrs::satisfies_subproblem_stop_condition2;
using opttrs::step_search_attempt;
using opttrs::step_verdict;
using opttrs::trust_region_adjuster;
using opttrs::trust_region_adjuster_options;
using opttrs::trust_region_subproblem_safeguard;
using opttrs::trust_region_subproblem_solver;

// Nothing to set; the record keeps its place among the optimizer's options.
struct step_searcher_options {};

class step_searcher {
public:
  step_searcher(step_searcher_options const& options, trust_region_adjuster const& adjuster) noexcept
      : options_(&options), adjuster_(&adjuster) {}
  // Both must outlive it.
  step_searcher(step_searcher_options&&, trust_region_adjuster const&) = delete;
  step_searcher(step_searcher_options const&, trust_region_adjuster&&) = delete;

  // True with the accepted trial point in the attempt; false when the
  // adjuster gave up.
  bool find_acceptable_step(step_search_attempt& attempt, opttrs::evaluation_callback evaluate,
                            optb::local_quadratic_approximation const& model) const {
    return opttrs::search_acceptable_step(*adjuster_, attempt, evaluate, model);
  }

private:
  [[maybe_unused]] step_searcher_options const* options_;
  trust_region_adjuster const* adjuster_;
};

} // namespace telka::trnsp
