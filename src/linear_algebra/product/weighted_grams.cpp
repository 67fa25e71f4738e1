/*
 * Checks that the extents of the output, the points and the weights agree, then passes raw
 * pointers and strides to the backend kernel, with the slices of out packed at p and p * p; a
 * mismatch panics.
 */
#include "linear_algebra/product/weighted_grams.hpp"

#include "base/system/panic.hpp"
#include "math_backend/custom/weighted_grams.hpp"

namespace telka::linp {

void inplace_weighted_grams(n_array_view<double, 3> out, n_array_view<double const, 2> x,
                            n_array_subview<double const, 2> w) {
  long p = x.rows();
  if (out.extent(0) != p || out.extent(1) != p || out.extent(2) != w.rows() || w.columns() != x.columns())
    TELKA_PANIC("weighted gram extents");
  mbkcst::compute_weighted_grams(x.data(), x.leading_dimension(), p, x.columns(), w.data(), w.stride(0), w.stride(1),
                                 w.rows(), out.data(), p, p * p);
}

} // namespace telka::linp
