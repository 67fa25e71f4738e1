#include "linear_algebra/product/pairwise_products.hpp"

#include "base/system/panic.hpp"
#include "math_backend/custom/pairwise_products.hpp"
#include "n_array/type/packed_matrix_view.hpp"

namespace telka::linp {

void inplace_pairwise_products(n_array_view<double, 2> out, n_array_subview<double const, 2> x) {
  long p = x.rows();
  if (out.rows() != lint::packed_size(p) || out.columns() != x.columns()) TELKA_PANIC("pairwise product extents");
  mbkcst::compute_pairwise_products(x.data(), x.leading_dimension(), p, x.columns(), out.data());
}

} // namespace telka::linp
