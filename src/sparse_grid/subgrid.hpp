#pragma once

#include "n_array/type/n_array.hpp"

namespace telka::sgdi {

inline long compute_level_sum(n_array_view<long const, 1> levels) {
  long sum = 0;
  for (long l : levels) sum += l;
  return sum;
}

// One subgrid of an adaptive grid: its levels, its points and what the
// evaluator reported for them. Moved, never copied; a move takes the arrays
// over when both sides use the same memory resource and copies them
// otherwise.
struct subgrid {
  // 0 for the root, then the number of evaluator calls made before its own.
  long creation_index = 0;
  // d levels.
  n_array<long, 1> levels;
  // d x m node indices, one column per point.
  n_array<long, 2> refinements;
  // r x m, column j for point j.
  n_array<double, 2> surpluses;
  // The largest per-point error, at least 0.
  double error = 0;
  // m per-point error indicators.
  n_array<double, 1> errors;
  // m flags: whether each point gets children.
  n_array<bool, 1> refine_flags;

  subgrid() = default;
  subgrid(subgrid&&) = default;
  subgrid& operator=(subgrid&&) = default;
  subgrid(subgrid const&) = delete;
  subgrid& operator=(subgrid const&) = delete;

  long num_points() const noexcept { return refinements.columns(); }
  long level_sum() const noexcept { return compute_level_sum(levels.cview()); }
};

} // namespace telka::sgdi
