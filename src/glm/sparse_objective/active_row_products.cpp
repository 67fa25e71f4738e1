#include "glm/sparse_objective/active_row_products.hpp"

#include <algorithm>

#include "base/system/interruption.hpp"
#include "linear_algebra/product/product.hpp"

namespace telka::glmsj {

bool reads_own_rows(active_variable_descriptor const& descriptor, long rows) {
  auto const& numbers = descriptor.indexer->active_index_vector;
  if (numbers.extent() != rows) return false;
  for (long i = 0; i < rows; ++i) {
    if (numbers(i) % rows != i) return false;
  }
  return true;
}

bool takes_dense_row_products(active_variable_descriptor const& descriptor, long rows) {
  return descriptor.indexer->class_count == 1 && descriptor.indexer->num_active_classes() == 1 &&
         reads_own_rows(descriptor, rows);
}

bool takes_sample_blocks(mdll::multilinear_loss_link const& link, active_variable_descriptor const& descriptor,
                         long rows) {
  return link.full_domain_extent() == 1 && takes_dense_row_products(descriptor, rows);
}

void layout_active_t_half_matrix(glma::multipart_matrix& t, active_variable_descriptor const& descriptor, long n) {
  auto const counts = descriptor.indexer->class_index_count_vector.cview();
  glma::multipart_matrix wanted(counts, 0);
  bool same = t.part_count == wanted.part_count && t.column_count == n && t.row_count == wanted.row_count;
  for (long k = 0; same && k < wanted.part_count; ++k) same = t.offset_vector[k] == wanted.offset_vector[k];
  if (!same) t = glma::multipart_matrix(counts, n);
}

void compute_active_t_half_matrix(n_array_view<double const, 2> x, active_variable_descriptor const& descriptor,
                                  glmalo::lower_factor_view inverse, glma::multipart_matrix& t) {
  auto const& indexer = *descriptor.indexer;
  if (!takes_dense_row_products(descriptor, x.rows())) {
    glmalo::compute_t_half_matrix(x, indexer, inverse, t);
    return;
  }
  long n = x.columns();
  if (n == 0) return;
  for (long k = 0; k < indexer.num_active_classes(); ++k) {
    auto part = t.part(k);
    long w = part.rows();
    long b = indexer.class_partition_matrix(0, k);
    long c = indexer.num_active_indexes(k);
    // The top c rows: the class's diagonal block of the factor (lower
    // triangular) times its rows.
    auto top = part.block(0, 0, c, n);
    for (long s = 0; s < n; ++s) std::copy_n(&x(b, s), c, &top(0, s));
    linp::inplace_left_product(inverse.block(b, b, c, c).as<linb::lower_triangular_structure>(), 1.0, top);
    // The rows of the later classes' weights.
    if (w > c) {
      linp::inplace_product(part.block(c, 0, w - c, n), 1.0, inverse.block(b + c, b, w - c, c), x.block(b, 0, c, n),
                            0.0);
    }
  }
}

namespace {

// The columns of T that a model of one predictor row forms at once: about
// 2^19 doubles (4 MiB), in whole groups of the sixteen lanes of the leverage
// products.
long t_half_block_columns(long rows) {
  constexpr long lanes = 16;
  return std::max(lanes, (1L << 19) / std::max(1L, rows) / lanes * lanes);
}

} // namespace

void compute_active_leverages(n_array_view<double const, 2> x, active_variable_descriptor const& descriptor,
                              glmalo::lower_factor_view inverse, bool sample_blocks, glma::multipart_matrix& t,
                              n_array_view<double, 2> s) {
  long n = x.columns();
  long block = sample_blocks ? std::min(n, t_half_block_columns(x.rows())) : n;
  layout_active_t_half_matrix(t, descriptor, block);
  if (block == n) {
    compute_active_t_half_matrix(x, descriptor, inverse, t);
    glma::compute_elementwise_product(t, t, s);
    return;
  }
  // The derivative pass forms its own blocks of T: the state keeps none.
  t = glma::multipart_matrix();
  glma::multipart_matrix columns;
  for (long first = 0; first < n; first += block) {
    bassy::check_interruption();
    long count = std::min(block, n - first);
    layout_active_t_half_matrix(columns, descriptor, count);
    // Both are contiguous: their columns first.. are a matrix of their own.
    n_array_view<double const, 2> x_columns(x.data() + first * x.rows(), x.rows(), count);
    n_array_view<double, 2> s_columns(s.data() + first * s.rows(), s.rows(), count);
    compute_active_t_half_matrix(x_columns, descriptor, inverse, columns);
    glma::compute_elementwise_product(columns, columns, s_columns);
  }
}

} // namespace telka::glmsj
