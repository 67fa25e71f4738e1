/*
 * Both variants first write the integral of each point's basis function into weights, as a product
 * of one-dimensional integrals, and then turn the whole vector into quadrature weights by one
 * transposed solve with the surplus matrix. The plain variant takes the one-dimensional integrals
 * from the Clenshaw-Curtis weights, the other from a table computed with the multipliers. The
 * overloads without a matrix build one for that call alone.
 */
#include "sparse_grid/quadrature_weights.hpp"

#include "base/memory/scoped_allocator.hpp"
#include "math_backend/sparse/sparse_matrix_operation.hpp"
#include "sparse_grid/basis_integral.hpp"
#include "sparse_grid/refinement_weights.hpp"

namespace telka::sgdq {

namespace {

// Solves B^T w = w in place.
void apply_transposed_surplus_solve(n_array_view<double, 1> w, surplus_matrix const& b) {
  // A grid without points has nothing to solve (and its matrix no handle).
  if (w.size() == 0) return;
  // In one dimension with levels 1 and 2 complete, the integrals (1, 1/6, 1/6) become (2/3, 1/6,
  // 1/6): the centre's constant basis function is also 1 at both ends, so their weights are
  // subtracted from its own.
  mbksp::sparse_solve_triangular_matrix_vector(bast::matrix_operation_t::transpose, 1.0, b.handle(),
                                               bast::sparse_matrix_type_t::triangular, bast::uplo_t::lower,
                                               bast::matrix_diagonal_fill_t::stored, w.data(), w.data());
}

} // namespace

void compute_quadrature_weights(n_array_view<double, 1> weights, sgdb::sparse_grid_accessor const& grid) {
  surplus_matrix b;
  compute_surplus_matrix(b, grid);
  compute_quadrature_weights(weights, grid, b);
}

void compute_quadrature_weights(n_array_view<double, 1> weights, sgdb::sparse_grid_accessor const& grid,
                                surplus_matrix const& b) {
  long d = grid.num_dims();
  // The counter runs on across subgrids, which puts the integrals in point numbering, the order
  // the solve with b relies on.
  long p = 0;
  grid.for_each_subgrid_from_level_sum(0, [&](sgdb::subgrid_view const& s) {
    auto scope = make_scoped_allocator();
    auto table = make_weight_table(scope, s.levels);
    for (long j = 0; j < s.refinements.columns(); ++j, ++p) {
      double w = 1;
      for (long k = 0; k < d; ++k) w *= get_refinement_weight(table[k], s.refinements(k, j));
      weights[p] = w;
    }
    return true;
  });
  apply_transposed_surplus_solve(weights, b);
}

void compute_quadrature_weights_with_multipliers(n_array_view<double, 1> weights,
                                                 sgdb::sparse_grid_accessor const& grid,
                                                 n_array_view<double const, 2> multipliers) {
  surplus_matrix b;
  compute_surplus_matrix(b, grid);
  compute_quadrature_weights_with_multipliers(weights, grid, b, multipliers);
}

void compute_quadrature_weights_with_multipliers(n_array_view<double, 1> weights,
                                                 sgdb::sparse_grid_accessor const& grid, surplus_matrix const& b,
                                                 n_array_view<double const, 2> multipliers) {
  // An empty grid leaves before a basis integral table is requested for it.
  if (grid.num_points() == 0) return;
  long d = grid.num_dims();
  auto scope = make_scoped_allocator();
  n_array_view<double, 2> tables;
  compute_basis_integral_table(tables, scope, grid, multipliers);
  long p = 0;
  grid.for_each_subgrid_from_level_sum(0, [&](sgdb::subgrid_view const& s) {
    for (long j = 0; j < s.refinements.columns(); ++j, ++p) {
      double w = 1;
      // The rows of a table column run through the levels in turn, so a node's row is the number
      // of nodes on lower levels plus its own index: node 1 of level 3 follows the 3 nodes of
      // levels 1 and 2, in row 4.
      for (long k = 0; k < d; ++k) w *= tables(count_nodes_up_to(s.levels[k] - 1) + s.refinements(k, j), k);
      weights[p] = w;
    }
    return true;
  });
  apply_transposed_surplus_solve(weights, b);
}

} // namespace telka::sgdq
