#include <algorithm>

#include "base/memory/scoped_allocator.hpp"
#include "glm/algorithm/class_embedding_product.hpp"
#include "glm/algorithm/sample_space_shifted_hessian.hpp"
#include "linear_algebra/product/product.hpp"
#include "linear_algebra/solve.hpp"
#include "n_array/type/scoped_array.hpp"

namespace telka::glma {

namespace {

// out(i R + k, t) = sum_c B_i[k, c] in(i D + c, t) for the R x D blocks
// B_i, or with B_i^T: out(i D + c, t) = sum_k B_i[k, c] in(i R + k, t).
void apply_blocks(n_array<double, 3> const& b, bool transposed, n_array_subview<double const, 2> in,
                  n_array_subview<double, 2> out) {
  long rank = b.extent(0), d = b.extent(1), n = b.extent(2), r = in.columns();
  long out_rows = transposed ? d : rank, in_rows = transposed ? rank : d;
  for (long t = 0; t < r; ++t)
    for (long i = 0; i < n; ++i)
      for (long k = 0; k < out_rows; ++k) {
        double sum = 0.0;
        for (long c = 0; c < in_rows; ++c) sum += (transposed ? b(c, k, i) : b(k, c, i)) * in(i * in_rows + c, t);
        out(i * out_rows + k, t) = sum;
      }
}

} // namespace

void sample_space_shifted_hessian::solve_columns(n_array_subview<double, 2> b) const {
  long rows = rank_ * n_, zero_count = zero_.extent(0), r = b.columns();
  if (r == 0) return;
  auto scope = make_scoped_allocator();
  // t = W_P diag(d_P)^-1 b_P, W = B X_b^T S^-1.
  auto u = allocate_scoped_array<double, 2>(scope, {m_, r});
  for (long t = 0; t < r; ++t)
    for (long j = 0; j < m_; ++j) u(j, t) = diag_(j) > 0.0 ? b(j, t) / (diag_(j) * s_(j)) : 0.0;
  auto v = allocate_scoped_array<double, 2>(scope, {d_ * n_, r});
  auto t = allocate_scoped_array<double, 2>(scope, {rows, r});
  compute_embedded_transpose_product(x_, d_, u, v);
  apply_blocks(b_, false, v, t);
  // x_Z = (Schur)^-1 (b_Z - W_Z^T M^-1 t).
  auto xz = allocate_scoped_array<double, 2>(scope, {zero_count, r});
  if (zero_count > 0) {
    for (long c = 0; c < r; ++c)
      for (long z = 0; z < zero_count; ++z) xz(z, c) = b(zero_(z), c);
    linp::inplace_product(xz, -1.0, linb::transpose(mwz_.cview()), n_array_subview<double const, 2>(t), 1.0);
    lins::inplace_cholesky_solve(z_factor_.cview().as<linb::lower_triangular_structure>(), xz);
    // x_P = (b_P - W_P^T M^-1 (t + W_Z x_Z)) / d_P.
    linp::inplace_product(t, 1.0, wz_.cview(), n_array_subview<double const, 2>(xz), 1.0);
  }
  lins::inplace_cholesky_solve(m_factor_.cview().as<linb::lower_triangular_structure>(), t);
  apply_blocks(b_, true, t, v);
  compute_embedded_product(x_, d_, v, u);
  for (long c = 0; c < r; ++c) {
    for (long j = 0; j < m_; ++j)
      if (diag_(j) > 0.0) b(j, c) = (b(j, c) - u(j, c) / s_(j)) / diag_(j);
    for (long z = 0; z < zero_count; ++z) b(zero_(z), c) = xz(z, c);
  }
}

} // namespace telka::glma
