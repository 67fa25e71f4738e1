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

namespace {

// Four doubles side by side, added and multiplied lane by lane.
using quad = double __attribute__((vector_size(4 * sizeof(double))));

// Column first + c of every part of t, c = 0..3, interleaved: row r of part
// k at out[4 (o_k + r) + c], o_k the part's row offset.
void interleave_four_columns(multipart_matrix const& t, long first, double* out) {
  for (long k = 0; k < t.part_count; ++k) {
    long w = t.part_rows(k);
    double const* column = t.part(k).data() + first * w;
    double* target = out + 4 * t.offset_vector[k];
    for (long r = 0; r < w; ++r)
      for (long c = 0; c < 4; ++c) target[4 * r + c] = column[r + c * w];
  }
}

// The packed products of observations first..first+3 from their interleaved
// columns: each lane sums the same products in the same order as the plain
// dot product of its observation. Compiled also for the wider vector units
// and chosen when the processor has them.
__attribute__((target_clones("avx2", "default"))) void interleaved_products(
    multipart_matrix const& a, multipart_matrix const& b, double const* ia, double const* ib, long first,
    n_array_view<double, 2> out) {
  long pair = 0;
  for (long i = 0; i < a.part_count; ++i) {
    long wi = a.part_rows(i);
    for (long j = i; j < a.part_count; ++j, ++pair) {
      long wj = b.part_rows(j);
      double const* x = ia + 4 * (a.offset_vector[i] + wi - wj);
      double const* y = ib + 4 * b.offset_vector[j];
      quad s = {0.0, 0.0, 0.0, 0.0};
      for (long r = 0; r < wj; ++r) {
        quad u, v;
        std::memcpy(&u, y + 4 * r, sizeof u);
        std::memcpy(&v, x + 4 * r, sizeof v);
        s += u * v;
      }
      for (long c = 0; c < 4; ++c) out(pair, first + c) = s[c];
    }
  }
}

} // namespace

// Column k of the result needs column k of every part: the columns of four
// observations are interleaved into scratch (a few hundred KiB at most) so
// that their four dot products run in the lanes of one vector; the last
// columns are plain dot products.
void compute_elementwise_product(multipart_matrix const& a, multipart_matrix const& b, n_array_view<double, 2> out) {
  long n = a.column_count;
  auto scope = make_scoped_allocator();
  n_array<double, 1> ia(4 * a.row_count, &scope);
  n_array<double, 1> ib(&a == &b ? 0 : 4 * b.row_count, &scope);
  double const* interleaved_b = &a == &b ? ia.data() : ib.data();
  long first = 0;
  for (; first + 4 <= n; first += 4) {
    interleave_four_columns(a, first, ia.data());
    if (&a != &b) interleave_four_columns(b, first, ib.data());
    interleaved_products(a, b, ia.data(), interleaved_b, first, out);
  }
  if (first == n) return;
  long pair = 0;
  for (long i = 0; i < a.part_count; ++i) {
    auto ai = a.part(i);
    long wi = ai.rows();
    for (long j = i; j < a.part_count; ++j, ++pair) {
      auto bj = b.part(j);
      long wj = bj.rows();
      compute_strided_dots(bj.data() + first * wj, wj, ai.data() + (wi - wj) + first * wi, wi, wj, n - first,
                           &out(pair, first), out.stride(1));
    }
  }
}

// Four columns at a time interleaved into scratch, their products in the
// lanes of one vector as above; the last columns are plain dot products.
void compute_columnwise_elementwise_product(multipart_matrix const& layout, n_array_view<double const, 2> columns,
                                            n_array_view<double, 2> out) {
  long n = columns.columns(), rows = layout.row_count;
  auto scope = make_scoped_allocator();
  n_array<double, 1> interleaved(4 * rows, &scope);
  long first = 0;
  for (; first + 4 <= n; first += 4) {
    double const* source = columns.data() + first * rows;
    double* target = interleaved.data();
    for (long r = 0; r < rows; ++r)
      for (long c = 0; c < 4; ++c) target[4 * r + c] = source[r + c * rows];
    interleaved_products(layout, layout, interleaved.data(), interleaved.data(), first, out);
  }
  if (first == n) return;
  long pair = 0;
  double const* rest = columns.data() + first * rows;
  for (long i = 0; i < layout.part_count; ++i) {
    long wi = layout.part_rows(i), oi = layout.offset_vector[i];
    for (long j = i; j < layout.part_count; ++j, ++pair) {
      long wj = layout.part_rows(j), oj = layout.offset_vector[j];
      compute_strided_dots(rest + oj, rows, rest + oi + (wi - wj), rows, wj, n - first, &out(pair, first),
                           out.stride(1));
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
