/*
 * Sizes and checks the arrays around the backend's pair panel kernels, which do the arithmetic.
 * The panels that the first function fills are the input of the second.
 */
#include "linear_algebra/product/pair_panels.hpp"

#include "base/system/panic.hpp"
#include "math_backend/custom/pair_panels.hpp"

namespace telka::linp {

void compute_pair_panels(n_array<double, 2>& out, n_array_view<double const, 2> x) {
  long p = x.rows(), n = x.columns();
  // For p = 5 there are 15 pairs, hence two panels, the second with one unused slot.
  out.resize(mbkcst::pair_panel_width * n, mbkcst::pair_panel_count(p * (p + 1) / 2));
  mbkcst::compute_pair_panels(x.data(), x.leading_dimension(), p, n, out.data());
}

void inplace_pair_panel_weighted_sums(n_array_subview<double, 2> out, n_array_view<double const, 2> panels,
                                      n_array_subview<double const, 2> w) {
  long pairs = out.rows(), n = w.columns();
  // The kernel gets only a column stride for out, so its rows must be contiguous; w passes both
  // strides.
  if (out.columns() != w.rows() || panels.rows() != mbkcst::pair_panel_width * n ||
      panels.columns() != mbkcst::pair_panel_count(pairs) || out.stride(0) != 1)
    TELKA_PANIC("pair panel sum extents");
  mbkcst::compute_pair_panel_weighted_sums(panels.data(), pairs, n, w.data(), w.stride(0), w.stride(1), w.rows(),
                                           out.data(), out.stride(1));
}

} // namespace telka::linp
