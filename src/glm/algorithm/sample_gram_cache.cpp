/*
 * Zeroes the unselected feature rows, forms one triangle of the Gram matrix, mirrors it and stores
 * it with its row mask for later calls.
 */
#include "glm/algorithm/sample_gram_cache.hpp"

#include "base/memory/scoped_allocator.hpp"
#include "linear_algebra/decomposition.hpp"
#include "linear_algebra/product/product.hpp"

namespace telka::glma {

n_array_view<double const, 2> compute_sample_gram(n_array_view<double const, 2> x,
                                                  std::vector<unsigned char> const& rows, sample_gram_cache& cache) {
  long p = x.rows(), n = x.columns();
  // With p = 0 an unused cache already matches the empty mask, so the extent is compared too.
  if (cache.rows == rows && cache.gram.rows() == n) return cache.gram.cview();
  auto scope = make_scoped_allocator();
  n_array<double, 2> y({p, n}, &scope);
  for (long i = 0; i < n; ++i)
    for (long f = 0; f < p; ++f) y(f, i) = rows[static_cast<std::size_t>(f)] != 0 ? x(f, i) : 0.0;
  cache.gram.resize(n, n);
  linp::inplace_symmetric_rank_update(lind::symmetric_subview<double>(cache.gram.view().as<linb::symmetric_structure>()),
                                      1.0, linb::transpose(y.cview()), 0.0);
  // The update leaves its result in the lower triangle: entry (0, 2) is copied from (2, 0).
  for (long k = 0; k < n; ++k)
    for (long i = k + 1; i < n; ++i) cache.gram(k, i) = cache.gram(i, k);
  cache.rows = rows;
  // The view points into the cache, so a call with another mask overwrites what it shows.
  return cache.gram.cview();
}

} // namespace telka::glma
