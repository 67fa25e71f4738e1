/*
 * Computes the Gram matrix, the target products and the target norm in one pass over blocks of
 * samples, normalizing each block into scratch that is reused for the next.
 */
#include "glm/sparse_objective/feature_moments.hpp"

#include <algorithm>
#include <cmath>

#include "base/memory/scoped_allocator.hpp"
#include "base/system/interruption.hpp"
#include "linear_algebra/product/product.hpp"
#include "n_array/type/scoped_array.hpp"

namespace telka::glmc {

namespace {

// The samples of one block: about 2^16 doubles of normalized features, at
// least 64 samples.
long moment_block_samples(long features) { return std::max(64L, (1L << 16) / std::max(1L, features)); }

} // namespace

void form_feature_moments(feature_moments& out, normalized_features const& x, n_array_view<double const, 1> y) {
  long p = x.rows(), n = x.columns();
  out.gram.resize(shape<2>{p, p});
  out.gram.view() = 0.0;
  out.target_products.resize(p);
  out.target_products.view() = 0.0;
  // Computed before the early return, so the norm is right even without features.
  double squares = 0.0;
  for (long s = 0; s < n; ++s) squares += y(s) * y(s);
  out.target_norm = std::sqrt(squares);
  if (p == 0 || n == 0) return;
  // 100 features give 65536 / 100 = 655 samples per block; 2000 give 32, raised to 64.
  long block = std::min(n, moment_block_samples(p));
  auto scope = make_scoped_allocator();
  // Samples by rows, features by columns: the block's transposed features.
  auto values = allocate_scoped_array<double, 2>(scope, {block, p});
  auto gram = linp::symmetric_subview<double>(out.gram.view());
  for (long first = 0; first < n; first += block) {
    bassy::check_interruption();
    long count = std::min(block, n - first);
    // The last block may be shorter, so the view takes count rows over the same scratch.
    n_array_view<double, 2> rows(values.data(), count, p);
    for (long f = 0; f < p; ++f) {
      double product = out.target_products(f);
      // One visit serves both results, so each value is normalized once.
      for_each_normalized_value(x, f, first, first + count, [&](long s, double v) {
        rows(s - first, f) = v;
        product += v * y(s);
      });
      out.target_products(f) = product;
    }
    // Adds to the matrix zeroed above.
    linp::inplace_symmetric_rank_update(gram, 1.0, linb::transpose(n_array_view<double const, 2>(rows)), 1.0);
  }
}

} // namespace telka::glmc
