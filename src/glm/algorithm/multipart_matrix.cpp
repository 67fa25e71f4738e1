#include "glm/algorithm/multipart_matrix.hpp"

#include <algorithm>

#include "base/memory/scoped_allocator.hpp"
#include "linear_algebra/product/backend_kernels.hpp"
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

// Calls group(first, lanes) for consecutive groups of 16 (when wide is 16)
// and then of 4 of the columns 0..n-1; returns the first column left.
template <class Group>
long for_lane_groups(long n, long wide, Group group) {
  long first = 0;
  for (; wide == 16 && first + 16 <= n; first += 16) group(first, 16L);
  for (; first + 4 <= n; first += 4) group(first, 4L);
  return first;
}

// The lane products of one group of `lanes` (16 or 4) observations.
void lane_group_products(long lanes, multipart_matrix const& a, multipart_matrix const& b, double const* ia,
                         double const* ib, long ld, long first, n_array_view<double, 2> out) {
  linp::part_layout pa{.parts = a.part_count, .offsets = a.offset_vector.data(), .rows = a.row_count};
  linp::part_layout pb{.parts = b.part_count, .offsets = b.offset_vector.data(), .rows = b.row_count};
  double* column = &out(0, first);
  if (lanes == 16) linp::sixteen_lane_products(pa, pb, ia, ib, ld, column, out.stride(1));
  else linp::four_lane_products(pa, pb, ia, ib, ld, column, out.stride(1));
}

// Sixteen interleaved columns while their scratch stays within 2 MiB.
constexpr long wide_lane_rows = (1L << 18) / 16;

// Columns first..first+lanes-1 of every part of t interleaved: row r of
// part k at out[lanes (o_k + r) + c].
void interleave_columns(multipart_matrix const& t, long first, long lanes, double* out) {
  for (long k = 0; k < t.part_count; ++k) {
    long w = t.part_rows(k);
    double const* column = t.part(k).data() + first * w;
    double* target = out + lanes * t.offset_vector[k];
    for (long r = 0; r < w; ++r)
      for (long c = 0; c < lanes; ++c) target[lanes * r + c] = column[r + c * w];
  }
}

} // namespace

// Column k of the result needs column k of every part: the columns of
// sixteen or four observations are interleaved into scratch (2 MiB at most
// for sixteen) so that their dot products run in the lanes of vectors; the
// last columns are plain dot products.
void compute_elementwise_product(multipart_matrix const& a, multipart_matrix const& b, n_array_view<double, 2> out) {
  long n = a.column_count;
  bool same = &a == &b;
  long wide = std::max(a.row_count, b.row_count) <= wide_lane_rows ? 16 : 4;
  auto scope = make_scoped_allocator();
  n_array<double, 1> ia(wide * a.row_count, &scope);
  n_array<double, 1> ib(same ? 0 : wide * b.row_count, &scope);
  long first = for_lane_groups(n, wide, [&](long first, long lanes) {
    interleave_columns(a, first, lanes, ia.data());
    if (!same) interleave_columns(b, first, lanes, ib.data());
    lane_group_products(lanes, a, b, ia.data(), same ? ia.data() : ib.data(), lanes, first, out);
  });
  if (first == n) return;
  long pair = 0;
  for (long i = 0; i < a.part_count; ++i) {
    auto ai = a.part(i);
    long wi = ai.rows();
    for (long j = i; j < a.part_count; ++j, ++pair) {
      auto bj = b.part(j);
      long wj = bj.rows();
      linp::compute_strided_dots(bj.data() + first * wj, wj, ai.data() + (wi - wj) + first * wi, wi, wj,
                                 n - first, &out(pair, first), out.stride(1));
    }
  }
}

// T^T is already interleaved: the lanes read sixteen or four of its rows at
// a time in place; the last rows are plain dot products.
void compute_transposed_elementwise_product(multipart_matrix const& layout, n_array_view<double const, 2> tt,
                                            n_array_view<double, 2> out) {
  long n = tt.rows(), ld = tt.stride(1);
  long first = for_lane_groups(n, 16, [&](long first, long lanes) {
    lane_group_products(lanes, layout, layout, tt.data() + first, tt.data() + first, ld, first, out);
  });
  for (long k = first; k < n; ++k) {
    long pair = 0;
    for (long i = 0; i < layout.part_count; ++i) {
      long wi = layout.part_rows(i), oi = layout.offset_vector[i];
      for (long j = i; j < layout.part_count; ++j, ++pair) {
        long wj = layout.part_rows(j), oj = layout.offset_vector[j];
        double s = 0.0;
        for (long r = 0; r < wj; ++r) s += tt(k, oj + r) * tt(k, oi + wi - wj + r);
        out(pair, k) = s;
      }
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
