#pragma once

#include "n_array/type/n_array_view.hpp"
#include "sparse_grid/grid.hpp"

// Evaluation of a grid's interpolant: at x it is the sum over the grid points
// p of surplus_p times basis_p(x). Points are d x m matrices, one column per
// point; components are numbered from 0. Points that share their point codes
// (compute_intersection_vector with the grid's largest level) are evaluated
// together, as one matrix product of the surpluses with their basis values;
// the basis values of points with a coordinate on a node are formed only for
// the grid points that do not vanish there.
namespace telka::sgdi {

// One component at m points.
void interpolate(n_array_view<double, 1> out, grid const& g, n_array_view<double const, 2> points, long component);
// All r components at m points (out r x m).
void interpolate(n_array_view<double, 2> out, grid const& g, n_array_view<double const, 2> points);
// A grid of one component at m points.
void interpolate(n_array_view<double, 1> out, grid const& g, n_array_view<double const, 2> points);
// At one point.
double interpolate(grid const& g, n_array_view<double const, 1> point, long component);
double interpolate(grid const& g, n_array_view<double const, 1> point);
// At one point whose codes the caller gives.
double interpolate(grid const& g, n_array_view<double const, 1> point, n_array_view<long const, 1> codes,
                   long component);
double interpolate(grid const& g, n_array_view<double const, 1> point, n_array_view<long const, 1> codes);

// The interpolant (r x m) at the m points of a subgrid that is not in the
// grid yet, given by its levels and its d x m node indices; each point's
// codes are its own level and index.
void interpolate_refinements(n_array_view<double, 2> out, grid const& g, n_array_view<long const, 1> levels,
                             n_array_view<long const, 2> refinements);

// The surpluses in point numbering: all components (r x N), or one (N).
void fill_surplus_matrix(n_array_view<double, 2> out, grid const& g);
void fill_surplus_vector(n_array_view<double, 1> out, grid const& g, long component);
void fill_surplus_vector(n_array_view<double, 1> out, grid const& g);

} // namespace telka::sgdi
