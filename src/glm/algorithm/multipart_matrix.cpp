#include "glm/algorithm/multipart_matrix.hpp"

#include <algorithm>
#include <cstring>

#include "base/memory/scoped_allocator.hpp"
#include "glm/algorithm/strided_dots.hpp"
#include "linear_algebra/product/product.hpp"

namespace telka::glma {

namespace {

void layout(multipart_matrix& t, n_array_view<long const, 1> counts) {
  t.part_count = counts.size();
  t.offset_vector.resize(t.part_count);
  compute_multipart_offset_vector(counts, t.offset_vector);
  t.row_count = t.part_count == 0 ? 0 : t.offset_vector[t.part_count - 1] + counts[t.part_count - 1];
  t.value_vector.resize(t.row_count * t.column_count);
}

} // namespace

multipart_matrix::multipart_matrix(long parts, long class_variable_count, long columns, long weight_count)
    : part_count(parts), column_count(columns), row_count(0) {
  auto scope = make_scoped_allocator();
  n_array<long, 1> counts(parts, &scope);
  compute_class_variable_count_vector(class_variable_count, parts, weight_count, counts);
  layout(*this, counts);
}

multipart_matrix::multipart_matrix(n_array_view<long const, 1> counts, long columns)
    : part_count(counts.size()), column_count(columns), row_count(0) {
  layout(*this, counts);
}

void compute_multipart_offset_vector(n_array_view<long const, 1> counts, n_array_view<long, 1> out) {
  long k = counts.size();
  if (k == 0) return;
  long total = 0;
  for (long i = 0; i < k; ++i) total += counts[i];
  // Part i is as wide as the counts from i on: the total minus those passed.
  out[0] = 0;
  long passed = 0;
  for (long i = 1; i < k; ++i) {
    out[i] = out[i - 1] + (total - passed);
    passed += counts[i - 1];
  }
}

void compute_class_variable_count_vector(long class_variable_count, long part_count, long weight_count,
                                         n_array_view<long, 1> out) {
  long used = 0;
  for (long i = 0; i < part_count; ++i) {
    out[i] = std::min(class_variable_count, weight_count - used);
    used += out[i];
  }
}

long count_feature_occurences(long class_variable_count, long weight_count, long feature) {
  return weight_count / class_variable_count + (feature < weight_count % class_variable_count ? 1 : 0);
}

void compute_elementwise_product(multipart_matrix const& a, multipart_matrix const& b, n_array_view<double, 2> out) {
  long k_parts = a.part_count;
  long n = a.column_count;
  long pair = 0;
  for (long i = 0; i < k_parts; ++i) {
    auto ai = a.part(i);
    long wi = ai.rows();
    for (long j = i; j < k_parts; ++j, ++pair) {
      auto bj = b.part(j);
      long wj = bj.rows();
      long shift = wi - wj;
      compute_strided_dots(bj.data(), wj, ai.data() + shift, wi, wj, n, &out(pair, 0), out.stride(1));
    }
  }
}

void inplace_multipart_transpose_product(n_array_subview<double const, 2, linb::lower_triangular_structure> l,
                                         multipart_matrix const& t, n_array_view<double, 3> out) {
  inplace_multipart_transpose_product(l, t, 0, t.column_count, out);
}

void inplace_multipart_transpose_product(n_array_subview<double const, 2, linb::lower_triangular_structure> l,
                                         multipart_matrix const& t, long first, long count,
                                         n_array_view<double, 3> out) {
  long m = l.rows();
  if (count == 0 || m == 0) return;
  for (long i = 0; i < t.part_count; ++i) {
    long wi = t.part_rows(i);
    auto ti = t.part(i).block(0, first, wi, count);
    long d = m - wi;
    auto oi = out.slice(i);
    // Rows above the part's first variable: the strictly lower block of L.
    linp::inplace_product(oi.block(0, 0, d, count), 1.0, linb::transpose(l.block(d, 0, wi, d)), ti, 0.0);
    if (wi == 0) continue;
    auto below = oi.block(d, 0, wi, count);
    below.assign(ti);
    linp::inplace_left_product(linb::transpose(l.block(d, d, wi, wi).as<linb::lower_triangular_structure>()), 1.0,
                               below);
  }
}

} // namespace telka::glma
