#include "glm/algorithm/class_embedding_product.hpp"

#include <algorithm>

#include "base/memory/scoped_allocator.hpp"
#include "linear_algebra/product/backend_kernels.hpp"
#include "linear_algebra/product/product.hpp"
#include "n_array/type/scoped_array.hpp"

namespace telka::glma {

namespace {

// The number of weights of class c.
long class_weights(long p, long m, long c) { return std::max(0L, std::min(p, m - c * p)); }

} // namespace

// Class by class one product X_c^T v_c (n x r), its rows then spread to the
// rows i D + c of out: the library's products need contiguous columns.
void compute_embedded_transpose_product(n_array_view<double const, 2> x, long predictors,
                                        n_array_subview<double const, 2> v, n_array_subview<double, 2> out) {
  long p = x.rows(), n = x.columns(), m = v.rows(), r = v.columns(), d = predictors;
  if (n == 0 || r == 0 || d == 0) return;
  auto scope = make_scoped_allocator();
  auto part = allocate_scoped_array<double, 2>(scope, {n, r});
  for (long c = 0; c < d; ++c) {
    long count = class_weights(p, m, c);
    if (count == 0) {
      part = 0.0;
    } else {
      linp::inplace_product(part, 1.0, linb::transpose(x.block(0, 0, count, n)), v.block(c * p, 0, count, r), 0.0);
    }
    for (long t = 0; t < r; ++t)
      for (long i = 0; i < n; ++i) out(i * d + c, t) = part(i, t);
  }
}

// Class by class: the rows i D + c of y gathered into Y_c (n x r), then
// out_c = X_c Y_c.
void compute_embedded_product(n_array_view<double const, 2> x, long predictors, n_array_subview<double const, 2> y,
                              n_array_subview<double, 2> out) {
  long p = x.rows(), n = x.columns(), m = out.rows(), r = out.columns(), d = predictors;
  if (m == 0 || r == 0) return;
  auto scope = make_scoped_allocator();
  auto part = allocate_scoped_array<double, 2>(scope, {n, r});
  for (long c = 0; c < d; ++c) {
    long count = class_weights(p, m, c);
    if (count == 0) continue;
    auto block = out.block(c * p, 0, count, r);
    if (n == 0) {
      block = 0.0;
      continue;
    }
    for (long t = 0; t < r; ++t)
      for (long i = 0; i < n; ++i) part(i, t) = y(i * d + c, t);
    linp::inplace_product(block, 1.0, x.block(0, 0, count, n), n_array_subview<double const, 2>(part), 0.0);
  }
}

// Class by class one product X_c^T (diag(v_c) X_c) (n x n), spread to the
// rows and columns of class c.
void compute_embedded_gram(n_array_view<double const, 2> x, long predictors, n_array_view<double const, 1> v,
                           n_array_subview<double, 2> out) {
  long p = x.rows(), n = x.columns(), m = v.size(), d = predictors;
  out = 0.0;
  if (n == 0 || d == 0) return;
  auto scope = make_scoped_allocator();
  auto part = allocate_scoped_array<double, 2>(scope, {n, n});
  auto scaled = allocate_scoped_array<double, 2>(scope, {p, n});
  for (long c = 0; c < d; ++c) {
    long count = class_weights(p, m, c);
    if (count == 0) continue;
    auto y = scaled.block(0, 0, count, n);
    for (long i = 0; i < n; ++i)
      for (long f = 0; f < count; ++f) y(f, i) = v(c * p + f) * x(f, i);
    linp::inplace_product(part, 1.0, linb::transpose(x.block(0, 0, count, n)), n_array_subview<double const, 2>(y),
                          0.0);
    for (long k = 0; k < n; ++k)
      for (long i = 0; i < n; ++i) out(i * d + c, k * d + c) = part(i, k);
  }
}

void compute_embedded_transpose_vector(n_array_view<double const, 2> x, n_array_view<double const, 1> u,
                                       n_array_view<double, 2> out) {
  long p = x.rows(), n = x.columns(), d = out.rows(), m = u.extent(0);
  // Four observations at a time, every class's weights against them (the
  // same weights, stride 0, for each observation; each result to its place
  // in column i of out): the four columns of x are read once from memory
  // for all the classes.
  for (long i = 0; i < n; i += 4) {
    long count = std::min(4L, n - i);
    for (long c = 0; c < d; ++c)
      linp::compute_strided_dots(&x(0, i), p, u.data() + c * p, 0, class_weights(p, m, c), count, &out(c, i), d);
  }
}

} // namespace telka::glma
