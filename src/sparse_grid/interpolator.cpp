/*
 * Builds an adaptive sparse grid by expanding one subgrid at a time. The initial state holds only
 * the root as active; each iteration moves one active subgrid into the grid and then tries its
 * forward neighbours, one level higher in one dimension. A neighbour takes its points from the
 * flagged points of its backward neighbours, gets surpluses from the evaluator against the current
 * interpolant, and becomes active if its error or its low levels call for it. The fit ends when no
 * active subgrid is left.
 */
#include "sparse_grid/interpolator.hpp"

#include <algorithm>
#include <numeric>

#include "base/memory/scoped_allocator.hpp"
#include "base/system/interruption.hpp"
#include "base/system/panic.hpp"
#include "n_array/type/scoped_array.hpp"
#include "sparse_grid/interpolation.hpp"
#include "sparse_grid/refinement.hpp"

namespace telka::sgdi {

namespace {

// Subgrids whose largest level is at most this have all points flagged, and
// those whose smallest level is at most the next wait whatever their error,
// so that a function that looks flat on the coarse nodes is still refined.
constexpr long always_flagged_max_level = 4;
constexpr long always_kept_min_level = 5;

// The largest error of the points, from 0, passing over NaN errors.
double largest_error(n_array_view<double const, 1> errors) {
  double e = 0;
  for (double x : errors) {
    if (x > e) e = x;
  }
  return e;
}

} // namespace

void interpolator::fit_interpolation(fit_interpolation_result& result, function_evaluator const& f) const {
  interpolator_state state;
  // State and result refer to the same grid, so the iterations fill the result directly.
  state.grid = result.grid;
  init_interpolator_state(state, f);
  // Initialization leaves the root active, so the first iteration has a subgrid to pop.
  do {
    bassy::check_interruption();
  } while (iterate_interpolator_state(state, f, *options_));
}

void init_interpolator_state(interpolator_state& state, function_evaluator const& f) {
  long d = f.num_dims(), r = f.range_extent();
  auto scope = make_scoped_allocator();
  // The root's single point is the centre of the cube. The interpolant there is still zero, so the
  // root surpluses are the function values themselves.
  n_array<double, 2> points({d, 1}, 0.5, &scope);
  n_array<double, 2> values({r, 1}, 0.0, &scope);
  subgrid root;
  root.creation_index = 0;
  root.levels = n_array<long, 1>(shape<1>{d}, 1L);
  root.refinements = n_array<long, 2>({d, 1}, 0L);
  root.surpluses.resize(r, 1);
  root.errors.resize(1);
  f.compute_surpluses_and_errors(root.surpluses, root.errors, points, values);
  root.error = largest_error(root.errors);
  // The root always gets children, whatever its error.
  root.refine_flags = n_array<bool, 1>(shape<1>{1}, true);
  // The root's evaluator call was number 0, so the next subgrid gets index 1.
  state.counter = 1;
  state.active.push(std::move(root));
}

bool iterate_interpolator_state(interpolator_state& state, function_evaluator const& f,
                                interpolator_options const& options) {
  subgrid s = state.active.pop();
  auto scope = make_scoped_allocator();
  long d = s.levels.size();
  auto v = allocate_scoped_array<long, 1>(scope, {d});
  // The levels are copied before s is moved into the grid, since they are needed for the
  // neighbours afterwards.
  v.assign(s.levels);
  // The subgrid must be in the grid before its neighbours are tried: the admissibility test, the
  // child points and the interpolated values all read it from there.
  state.grid->add_subgrid(std::move(s));
  for (long k = 0; k < d; ++k) {
    ++v[k];
    // Admissibility also prevents duplicates. (2, 2) needs both (1, 2) and (2, 1) in the grid, so
    // it is created only when the later of the two is added.
    if (v[k] <= sgdb::max_level_count && is_admissible(*state.grid, v)) {
      subgrid u;
      u.creation_index = state.counter;
      u.levels = v;
      if (expand_subgrid(u, *state.grid, f, options.tolerance, subgrid_point_limit)) {
        // The counter follows evaluator calls, so it advances even if the subgrid is dropped
        // below, but not if the point limit stopped the expansion before the call.
        ++state.counter;
        long smallest = *std::min_element(v.begin(), v.end());
        // Levels (7, 1) stay active even with a small error, because their smallest level is 1,
        // whereas (6, 6) needs an error above the tolerance. A subgrid without points is dropped
        // in either case, and nothing that needs it as a backward neighbour can then become
        // admissible.
        if (u.num_points() > 0 && (u.error > options.tolerance || smallest <= always_kept_min_level)) {
          state.active.push(std::move(u));
        }
      }
    }
    --v[k];
  }
  return !state.active.empty();
}

// Checks that each backward neighbour is in the grid. For (3, 1, 2) these are (2, 1, 2) and (3, 1,
// 1); a dimension at level 1 has none.
bool is_admissible(grid const& g, n_array_view<long const, 1> levels) {
  auto scope = make_scoped_allocator();
  auto lowered = allocate_scoped_array<long, 1>(scope, {levels.size()});
  lowered.assign(levels);
  for (long k = 0; k < levels.size(); ++k) {
    if (levels[k] <= 1) continue;
    --lowered[k];
    bool present = g.lookup_subgrid(lowered) != nullptr;
    ++lowered[k];
    if (!present) return false;
  }
  return true;
}

void fill_refinements(n_array<long, 2>& out, grid const& g, n_array_view<long const, 1> levels) {
  long d = levels.size();
  auto scope = make_scoped_allocator();
  auto lowered = allocate_scoped_array<long, 1>(scope, {d});
  lowered.assign(levels);
  // Every backward neighbour gives at most two children per point.
  long capacity = 0;
  for (long k = 0; k < d; ++k) {
    if (levels[k] <= 1) continue;
    --lowered[k];
    subgrid const* b = g.lookup_subgrid(lowered);
    ++lowered[k];
    // Callers must pass admissible levels. This first pass checks every backward neighbour, which
    // is why the second one dereferences the lookup directly.
    if (b == nullptr) TELKA_PANIC("backward neighbour missing from the grid");
    capacity += 2 * b->num_points();
  }
  auto children = allocate_scoped_array<long, 2>(scope, {d, capacity});
  long count = 0;
  for (long k = 0; k < d; ++k) {
    if (levels[k] <= 1) continue;
    --lowered[k];
    subgrid const& b = *g.lookup_subgrid(lowered);
    ++lowered[k];
    for (long j = 0; j < b.num_points(); ++j) {
      // Points that were not flagged pass on no children, which is where the refinement becomes
      // local.
      if (!b.refine_flags[j]) continue;
      long i = b.refinements(k, j);
      // Level 2 has one child per node (towards the inside); level 1 and the
      // levels from 3 have two, on either side.
      bool single = b.levels[k] == 2;
      for (long c = 0; c < (single ? 1 : 2); ++c) {
        children.column(count).assign(b.refinements.column(j));
        // Node 0 of level 1 yields 0 and 1 on level 2, node 1 of level 2 yields only 1 on level 3,
        // and node 1 of level 3 yields 2 and 3 on level 4. The other dimensions keep the parent's
        // indices.
        children(k, count) = single ? i : 2 * i + c;
        ++count;
      }
    }
  }
  // The same child can come from several dimensions: with every parent point flagged, levels (2,
  // 2) collect 8 children of which 4 are distinct. Sorting positions instead of columns avoids
  // moving the columns themselves.
  auto order = allocate_scoped_array<long, 1>(scope, {count});
  std::iota(order.begin(), order.end(), 0L);
  auto column_less = [&](long a, long b) {
    auto ca = children.column(a), cb = children.column(b);
    return std::lexicographical_compare(ca.begin(), ca.end(), cb.begin(), cb.end());
  };
  auto column_equal = [&](long a, long b) {
    auto ca = children.column(a), cb = children.column(b);
    return std::equal(ca.begin(), ca.end(), cb.begin());
  };
  // Sorting must come first, since unique only removes adjacent duplicates. It also fixes the
  // order of the subgrid's points, lexicographic by node index.
  std::sort(order.begin(), order.end(), column_less);
  long m = std::unique(order.begin(), order.end(), column_equal) - order.begin();
  out.resize(d, m);
  for (long j = 0; j < m; ++j) out.view().column(j).assign(children.column(order[j]));
}

bool expand_subgrid(subgrid& u, grid const& g, function_evaluator const& f, double tolerance, long point_limit) {
  fill_refinements(u.refinements, g, u.levels);
  // On refusal u already holds its refinements but no surpluses or errors, so the caller must
  // discard it.
  if (u.num_points() > point_limit) return false;
  compute_refinement_supluses_and_errors(u, g, f, tolerance);
  return true;
}

void compute_refinement_supluses_and_errors(subgrid& u, grid const& g, function_evaluator const& f,
                                            double tolerance) {
  long d = u.levels.size(), r = f.range_extent(), m = u.num_points();
  auto scope = make_scoped_allocator();
  auto values = allocate_scoped_array<double, 2>(scope, {r, m});
  // The values come from the grid without u, so the surpluses are what u has to add to the present
  // interpolant.
  interpolate_refinements(values, g, u.levels, u.refinements);
  auto half = sgdb::make_refinement_table(scope, u.levels);
  auto points = allocate_scoped_array<double, 2>(scope, {d, m});
  for (long j = 0; j < m; ++j) {
    for (long k = 0; k < d; ++k) points(k, j) = sgdb::get_refinement_node(half[k], u.refinements(k, j));
  }
  u.surpluses.resize(r, m);
  u.errors.resize(m);
  f.compute_surpluses_and_errors(u.surpluses, u.errors, points, values);
  bool coarse = *std::max_element(u.levels.begin(), u.levels.end()) <= always_flagged_max_level;
  u.refine_flags.resize(m);
  // An error equal to the tolerance flags a point, while keeping a subgrid active on its error
  // alone takes one strictly above it.
  for (long j = 0; j < m; ++j) u.refine_flags[j] = coarse || u.errors[j] >= tolerance;
  // For a subgrid without points this is 0.
  u.error = largest_error(u.errors);
}

} // namespace telka::sgdi
