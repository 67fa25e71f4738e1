#include "linear_algebra/product/pairwise_products.hpp"

#include <algorithm>

#include "base/memory/scoped_allocator.hpp"
#include "base/system/interruption.hpp"
#include "base/system/panic.hpp"
#include "math_backend/blas/blas.hpp"
#include "math_backend/custom/pairwise_products.hpp"
#include "math_backend/thread_policy.hpp"
#include "n_array/type/packed_matrix_view.hpp"

namespace telka::linp {

void inplace_pairwise_products(n_array_view<double, 2> out, n_array_subview<double const, 2> x) {
  long p = x.rows();
  if (out.rows() != lint::packed_size(p) || out.columns() != x.columns()) TELKA_PANIC("pairwise product extents");
  mbkcst::compute_pairwise_products(x.data(), x.leading_dimension(), p, x.columns(), out.data());
}

// The library's product packs b once per block and runs at its kernel's
// speed while the block's products stay in the second cache level; the
// copy of the products costs one operation per pair and observation where
// the product takes two per row.
void inplace_pairwise_forms(n_array_subview<double, 2> out, n_array_subview<double const, 2> b,
                            n_array_subview<double const, 2> x) {
  long rows = out.rows(), n = out.columns(), p = x.rows(), pairs = lint::packed_size(p);
  if (b.rows() != rows || b.columns() != pairs || x.columns() != n || out.stride(0) != 1 || b.stride(0) != 1 ||
      x.stride(0) != 1)
    TELKA_PANIC("pairwise form extents");
  if (rows == 0 || n == 0) return;
  if (pairs == 0) {
    for (long i = 0; i < n; ++i) std::fill_n(out.data() + i * out.stride(1), rows, 0.0);
    return;
  }
  // Whole groups of eight observations, about 2^17 products a block; the
  // blocks in runs of about 2^30 operations, with an interruption check
  // before each run.
  long block = std::min(n, std::max(8L, (1L << 17) / pairs / 8 * 8));
  long run = std::max(1L, (1L << 29) / std::max(1L, rows * pairs * block));
  long pieces = (n + block - 1) / block;
  for (long first_piece = 0; first_piece < pieces; first_piece += run) {
    bassy::check_interruption();
    long last_piece = std::min(pieces, first_piece + run);
    long observations = std::min(n, last_piece * block) - first_piece * block;
    mbk::run_pieces(last_piece - first_piece, mbk::flop_count(rows, pairs, observations, 2.0), [&](long k) {
      long first = (first_piece + k) * block, count = std::min(block, n - first);
      auto scope = make_scoped_allocator();
      double* products = scope.allocate_array<double>(static_cast<std::size_t>(pairs * count));
      mbkcst::compute_pairwise_products(x.data() + first * x.stride(1), x.stride(1), p, count, products);
      mbkbls::gemm(bast::matrix_operation_t::none, bast::matrix_operation_t::none, rows, count, pairs, 1.0, b.data(),
                   b.stride(1), products, pairs, 0.0, out.data() + first * out.stride(1), out.stride(1));
    });
  }
}

} // namespace telka::linp
