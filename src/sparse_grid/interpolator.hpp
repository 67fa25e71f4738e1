#pragma once

#include "n_array/type/n_array_view.hpp"
#include "sparse_grid/active_subgrid_set.hpp"
#include "sparse_grid/function_evaluator.hpp"
#include "sparse_grid/grid.hpp"
#include "sparse_grid/subgrid.hpp"

// Dimension-adaptive sparse-grid interpolation on [0, 1]^d. The fit starts
// from the centre point and repeatedly moves the most urgent waiting subgrid
// (smallest level sum, then largest error) into the grid; every forward
// neighbour that has all its backward neighbours in the grid is then expanded:
// its points are the children of the flagged points of its backward
// neighbours, the evaluator gives their surpluses and errors, and it waits in
// turn when its error exceeds the tolerance or it is still coarse. Each level
// vector (every level at most 15) is expanded at most once, so the fit ends.
namespace telka::sgdi {

struct interpolator_options {
  // Refinement threshold on the evaluator's error indicator.
  double tolerance;
};

// Subgrids above this many points are not evaluated and dropped.
inline constexpr long subgrid_point_limit = 4096;

struct fit_interpolation_result {
  // The caller's empty grid, which the fit fills.
  ::telka::sgdi::grid* grid;
};

class interpolator {
public:
  explicit interpolator(interpolator_options const& options) : options_(&options) {}
  explicit interpolator(interpolator_options&&) = delete; // the options must outlive it

  // Fills result's grid with the interpolant of f. Exceptions of the
  // evaluator pass through.
  void fit_interpolation(fit_interpolation_result& result, function_evaluator const& f) const;

private:
  interpolator_options const* options_;
};

struct interpolator_state {
  // The number of evaluator calls so far.
  long counter = 0;
  ::telka::sgdi::grid* grid = nullptr;
  active_subgrid_set active;
};

// Evaluates the root (the centre point) and makes it the only waiting
// subgrid.
void init_interpolator_state(interpolator_state& state, function_evaluator const& f);

// One step: the top waiting subgrid enters the grid and its admissible
// forward neighbours are expanded. Returns whether subgrids still wait.
bool iterate_interpolator_state(interpolator_state& state, function_evaluator const& f,
                                interpolator_options const& options);

// True when every backward neighbour of the levels (one dimension above 1
// lowered by one) is in the grid.
bool is_admissible(grid const& g, n_array_view<long const, 1> levels);

// The node indices (d x m) of the subgrid with these levels: the children of
// the flagged points of its backward neighbours, merged and in lexicographic
// order of their index vectors (dimension 1 first).
void fill_refinements(n_array<long, 2>& out, grid const& g, n_array_view<long const, 1> levels);

// Fills u (whose creation index and levels are set): its points, and then,
// unless they are more than point_limit, its surpluses, errors, flags and
// error from one evaluator call. False when the subgrid is too large.
bool expand_subgrid(subgrid& u, grid const& g, function_evaluator const& f, double tolerance, long point_limit);

// The evaluation part of an expansion: the current interpolant at u's
// points, the evaluator call, and u's refine flags and error.
void compute_refinement_supluses_and_errors(subgrid& u, grid const& g, function_evaluator const& f,
                                            double tolerance);

} // namespace telka::sgdi
