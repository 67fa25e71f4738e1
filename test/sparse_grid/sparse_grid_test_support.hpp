#pragma once

// Evaluators for the sparse-grid tests: a function given by a callable, with
// error indicators that are zero or the surpluses' size, and a record of the
// evaluator calls.

#include <cmath>
#include <functional>
#include <vector>

#include "n_array/type/n_array.hpp"
#include "sparse_grid/function_evaluator.hpp"
#include "sparse_grid/grid.hpp"
#include "sparse_grid/interpolator.hpp"
#include "sparse_grid/sparse_grid_accessor.hpp"

namespace telka::sgdi::test {

// f(point, values): writes the r components of the function at a point.
using vector_function = std::function<void(n_array_view<double const, 1>, n_array_view<double, 1>)>;

enum class error_kind { zero, surplus };

class recording_evaluator final : public function_evaluator {
public:
  recording_evaluator(long d, long r, vector_function f, error_kind errors = error_kind::zero)
      : d_(d), r_(r), f_(std::move(f)), errors_(errors) {}

  long num_dims() const override { return d_; }
  long range_extent() const override { return r_; }
  void compute_surpluses_and_errors(n_array_view<double, 2> surpluses, n_array_view<double, 1> errors,
                                    n_array_view<double const, 2> points,
                                    n_array_view<double const, 2> values) const override {
    calls.push_back(points.columns());
    for (long j = 0; j < points.columns(); ++j) {
      f_(points.column(j), surpluses.column(j));
      double largest = 0;
      for (long i = 0; i < r_; ++i) {
        surpluses(i, j) -= values(i, j);
        largest = std::max(largest, std::abs(surpluses(i, j)));
      }
      errors[j] = errors_ == error_kind::zero ? 0 : largest;
    }
  }

  // The number of points of every call, in call order.
  mutable std::vector<long> calls;

private:
  long d_;
  long r_;
  vector_function f_;
  error_kind errors_;
};

// A scalar function of the coordinates as a one-component vector function.
inline vector_function scalar(std::function<double(n_array_view<double const, 1>)> g) {
  return [g](n_array_view<double const, 1> x, n_array_view<double, 1> out) { out[0] = g(x); };
}

inline void fit(grid& g, function_evaluator const& f, double tolerance) {
  interpolator_options options{tolerance};
  fit_interpolation_result result{&g};
  interpolator(options).fit_interpolation(result, f);
}

// The grid that a fit without errors builds in d dimensions: levels 1 to 5,
// every subgrid whose largest level is at most 4 complete.
inline void fit_zero_error(grid& g, long d) {
  recording_evaluator f(d, 1, scalar([](n_array_view<double const, 1> x) { return x[0]; }));
  fit(g, f, 1.0);
}

// The grid's points, d x N in point numbering.
inline n_array<double, 2> points_of(grid const& g) {
  n_array<double, 2> points({g.num_dims(), g.num_points()});
  sgdb::fill_point_matrix(points, g);
  return points;
}

// sum_i w_i f(x_i) over the columns x_i of points.
inline double weighted_sum(n_array_view<double const, 1> w, n_array_view<double const, 2> points,
                           std::function<double(n_array_view<double const, 1>)> const& f) {
  double sum = 0;
  for (long i = 0; i < w.size(); ++i) sum += w[i] * f(points.column(i));
  return sum;
}

// Copies of the subgrids of level sum up to a limit, added to another grid.
inline void copy_subgrids(grid& to, grid const& from, long max_level_sum) {
  for (subgrid const& s : from.subgrids()) {
    if (s.level_sum() > max_level_sum) continue;
    subgrid copy;
    copy.creation_index = s.creation_index;
    copy.levels = s.levels;
    copy.refinements = s.refinements;
    copy.surpluses = s.surpluses;
    copy.error = s.error;
    copy.errors = s.errors;
    copy.refine_flags = s.refine_flags;
    to.add_subgrid(std::move(copy));
  }
}

} // namespace telka::sgdi::test
