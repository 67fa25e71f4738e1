#pragma once

#include "n_array/type/n_array_view.hpp"

namespace telka::sgdi {

// The function an adaptive sparse grid interpolates: d inputs in [0, 1], r
// components. The interpolator calls compute_surpluses_and_errors once for
// the root point and once for every subgrid it expands, in that order; a
// subgrid's creation index is the number of calls made before its own, so an
// evaluator may keep per-call data and find it again from the grid.
class function_evaluator {
public:
  virtual ~function_evaluator() = default;

  virtual long num_dims() const = 0;
  virtual long range_extent() const = 0;
  // For m new points (d x m coordinates) and the current interpolant's values
  // there (r x m): the hierarchical surpluses, the function's values minus the
  // given ones (r x m), and one non-negative error indicator per point. m may
  // be 0.
  virtual void compute_surpluses_and_errors(n_array_view<double, 2> surpluses, n_array_view<double, 1> errors,
                                            n_array_view<double const, 2> points,
                                            n_array_view<double const, 2> values) const = 0;
};

} // namespace telka::sgdi
