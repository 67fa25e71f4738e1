#pragma once

#include "n_array/type/n_array_view.hpp"
#include "optimization/algorithm/shifted_hessian_system.hpp"
#include "optimization/algorithm/structured_hessian.hpp"

namespace telka::optb {

// The model a step search works on: the current point and value, the scale
// vector s (all 1 without rescaling), and the gradient and Hessian in the
// scaled coordinates (g_i / s_i, H_ij / (s_i s_j)). A step u in these
// coordinates moves x_i by u_i / s_i.
struct local_quadratic_approximation {
  n_array_view<double const, 1> x;
  double value;
  n_array_view<double const, 1> scale;
  n_array_view<double const, 1> gradient;
  n_array_view<double const, 2, linb::symmetric_structure> hessian;
};

// The same model with the Hessian carried as structure (no dense matrix):
// the scaled diagonal of H', an upper bound of |H'|_1, and H' + lambda I
// factored through the structure's shifted system.
struct structured_quadratic_approximation {
  n_array_view<double const, 1> x;
  double value;
  n_array_view<double const, 1> scale;
  n_array_view<double const, 1> gradient;
  structured_hessian const* hessian;
  n_array_view<double const, 1> scaled_diagonal;
  double hessian_norm_bound;
  shifted_hessian_system* shifted_system;
};

} // namespace telka::optb
