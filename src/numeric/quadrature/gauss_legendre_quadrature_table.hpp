#pragma once

namespace telka::numqd {

inline constexpr long gauss_legendre_quadrature_table_size = 10100;

// The Gauss-Legendre rules on [-1, 1] with n = 1 to 100 nodes: rule n starts
// at position n (n - 1) with its n nodes ascending, then their n weights.
// Correctly rounded constants, generated in extended precision by
// tools/constant_tables.
extern double const gauss_legendre_quadrature_table_v[];

} // namespace telka::numqd
