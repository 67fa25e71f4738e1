#pragma once

#include <cstdint>

// The pairwise products x_e x_h (e <= h, packed pair order) of the columns of
// a matrix, kept in panels of eight pairs, and the weighted sums over the
// observations that the dense GLM's patchworks take with them.
namespace telka::mbkcst {

// Pairs per panel: panel t holds pairs 8t .. 8t + 7 of every observation,
// those of observation i at 8 n t + 8 i; the pairs past the last are zero.
inline constexpr std::int64_t pair_panel_width = 8;

// Panels holding `pairs` pairs.
constexpr std::int64_t pair_panel_count(std::int64_t pairs) noexcept {
  return (pairs + pair_panel_width - 1) / pair_panel_width;
}

// panels (8 n pair_panel_count(p (p + 1) / 2) values) = the pairwise products
// of the n columns of x (p rows, leading dimension ldx).
void compute_pair_panels(double const* x, std::int64_t ldx, std::int64_t p, std::int64_t n, double* panels);

// out[F + k ldo] = sum over i < n of P[F, i] w_k,i for every pair F < pairs
// (ldo >= pairs) and weight row k < count, P the paneled products and w_k,i =
// w[k w_row_stride + i w_column_stride]. Each entry is the plain
// left-to-right sum over i, one product and one addition per term, whatever
// the processor or the number of threads (the panels are shared out in
// groups fixed by the extents).
void compute_pair_panel_weighted_sums(double const* panels, std::int64_t pairs, std::int64_t n, double const* w,
                                      std::int64_t w_row_stride, std::int64_t w_column_stride, std::int64_t count,
                                      double* out, std::int64_t ldo);

} // namespace telka::mbkcst
