#pragma once

#include <cstdint>

// Packed outer products of columns with themselves.
namespace telka::mbkcst {

// Column i of out (p(p+1)/2 rows, contiguous) = the products x_e x_h,
// e <= h in packed pair order, of column i of x (p rows, leading dimension
// ld), for `count` columns.
void compute_pairwise_products(double const* x, std::int64_t ld, std::int64_t p, std::int64_t count, double* out);

} // namespace telka::mbkcst
