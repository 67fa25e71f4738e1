/*
 * Looks up precomputed rules and counts the nodes a polynomial degree needs.
 */
#include "numeric/quadrature/gauss_legendre_quadrature.hpp"

#include <algorithm>

#include "numeric/quadrature/gauss_legendre_quadrature_table.hpp"

namespace telka::numqd {

gauss_legendre_rule get_gauss_legendre_quadrature_point_weights(long n) {
  if (n < 1) return {};
  long m = std::min(n, gauss_legendre_max_nodes);
  // The smaller rules take 2 (1 + ... + (m - 1)) = m (m - 1) entries: m = 3 starts at 6, its
  // weights at 9.
  double const* rule = gauss_legendre_quadrature_table_v + m * (m - 1);
  return {{rule, m}, {rule + m, m}};
}

long count_gauss_legendre_required_nodes(long degree) {
  long k = degree + 1;
  return k / 2 + (k % 2 == 1 && k > 0 ? 1 : 0);
}

} // namespace telka::numqd
