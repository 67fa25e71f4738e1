/*
 * Restricts a Hessian to a subspace, completes a column space by its orthogonal complement, and
 * picks independent columns of a matrix. The two basis functions rest on the same QR
 * decomposition: one applies Q to unit vectors to get its trailing columns, the other applies Q^T
 * to candidate columns to see what lies outside a span. Scratch arrays come from a scoped
 * allocator that lives as long as the work that uses them.
 */
#include "linear_algebra/product/subspace_basis.hpp"

#include <algorithm>
#include <vector>

#include "linear_algebra/decomposition.hpp"
#include "linear_algebra/product/orthogonal.hpp"
#include "math_backend/blas/blas.hpp"
#include "math_backend/narrow_dimension.hpp"
#include "n_array/expression/reduction.hpp"

namespace telka::linbs {

n_array_subview<double, 2, linb::symmetric_structure> compute_subspace_hessian(
    n_array_subview<double, 2, linb::symmetric_structure> destination,
    n_array_subview<double const, 2, linb::symmetric_structure> h, n_array_subview<double const, 2> z) {
  long n = z.rows();
  long c = z.columns();
  auto scope = make_scoped_allocator();
  n_array<double, 2> t(shape<2>{n, c}, &scope);
  long ldt = mbk::leading_dimension(n);
  mbkbls::symm(bast::matrix_side_t::left, bast::uplo_t::lower, n, c, 1.0, h.data(), h.leading_dimension(), z.data(),
               z.leading_dimension(), 0.0, t.data(), ldt);
  // Z^T (H Z) is symmetric, so only its lower triangle is computed. The factor 0.0 makes the
  // destination's old contents irrelevant, and its strict upper triangle is not written.
  mbkbls::gemmt(bast::uplo_t::lower, bast::matrix_operation_t::transpose, bast::matrix_operation_t::none, c, n, 1.0,
                z.data(), z.leading_dimension(), t.data(), ldt, 0.0, destination.data(),
                destination.leading_dimension());
  return destination;
}

n_array_subview<double, 2> compute_inplace_nullspace_basis(n_array_subview<double, 2> z,
                                                           n_array_subview<double, 2> a) {
  long n = a.rows();
  long k = a.columns();
  long c = z.columns();
  for (long j = 0; j < c; ++j)
    for (long i = 0; i < n; ++i) z(i, j) = 0.0;
  // Z starts as unit vectors, so that Q Z gives Q's columns from k on: for n = 5, k = 2, c = 3 the
  // ones are at (2, 0), (3, 1) and (4, 2). Columns of Z past n - k stay zero.
  for (long i = 0; i < std::min(c, n - k); ++i) z(k + i, i) = 1.0;
  // Without reflectors Q is the identity.
  if (k == 0) return z;
  auto scope = make_scoped_allocator();
  n_array<double, 1> tau(k, &scope);
  auto [q, r] = lind::compute_inplace_qr_decomposition(a, tau.view());
  linp::inplace_product(q, z);
  return z;
}

namespace {

double largest_magnitude(n_array_view<double const, 1> v) { return v.empty() ? 0.0 : lino::compute_norm_inf(v); }

} // namespace

// W keeps the selected columns as they are in A; each round factors a fresh
// copy of them, so that the test of the following columns sees the span of
// the selected columns exactly.
void compute_independent_basis(n_array<long, 1>& output, n_array_view<double const, 2> a, double tolerance) {
  long m = a.rows();
  long n = a.columns();
  std::vector<long> selected;
  long next = 0;
  while (next < n && !(largest_magnitude(a.column(next)) > tolerance)) ++next;
  // With no column above the tolerance the selection stays empty and the output gets size 0.
  if (next < n) {
    auto scope = make_scoped_allocator();
    // At most m columns can be independent, so this capacity holds every selection.
    long capacity = std::min(m, n);
    n_array<double, 2> w(shape<2>{m, capacity}, &scope);
    n_array<double, 2> factors(shape<2>{m, capacity}, &scope);
    n_array<double, 1> tau(capacity, &scope);
    n_array<double, 1> residual(m, &scope);
    w.column(0).assign(a.column(next));
    // Moves next past the selected column. It never goes back: a column rejected against a smaller
    // span would lie in a larger one too.
    selected.push_back(next++);
    while (static_cast<long>(selected.size()) < m && next < n) {
      long i = static_cast<long>(selected.size());
      auto f = factors.view().columns(0, i);
      f.assign(w.view().columns(0, i));
      auto [q, r] = lind::compute_inplace_qr_decomposition(f, tau.view().head(i));
      auto qt = lino::transpose(q);
      bool found = false;
      // The increment also runs after a hit, so the next round starts behind the column just
      // selected.
      for (; next < n && !found; ++next) {
        residual.view().assign(a.column(next));
        // Q^T turns the span of the i selected columns into the first i coordinates, so entries i
        // to m - 1 are the part outside it. With the columns (1, 0), (2, 0), (0, 1) and a small
        // tolerance, the second leaves 0 and the third 1 in size, and the output is 0, 2.
        linp::inplace_product(qt, n_array_view<double, 2>(residual.data(), m, 1));
        if (largest_magnitude(residual.view().segment(i, m - i)) > tolerance) {
          w.column(i).assign(a.column(next));
          selected.push_back(next);
          found = true;
        }
      }
      if (!found) break;
    }
  }
  output.resize(static_cast<long>(selected.size()));
  std::copy(selected.begin(), selected.end(), output.data());
}

} // namespace telka::linbs
