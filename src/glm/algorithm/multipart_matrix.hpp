#pragma once

#include "n_array/type/n_array.hpp"

namespace telka::glma {

// K column-major parts of n columns stored one after another. Part i has a
// row for every variable of parts i to K-1 (width w_i = c_i + ... + c_{K-1}
// for per-part counts c), so its last w_j rows line up with part j >= i: the
// layout of the rows of L (x in the rows of part i) for a lower-triangular L.
struct multipart_matrix {
  multipart_matrix() : part_count(0), column_count(0), row_count(0) {}
  // One part per class of the weight layout (p' variables per class, m weights).
  multipart_matrix(long part_count, long class_variable_count, long column_count, long weight_count);
  // One part per entry of the per-part variable counts.
  multipart_matrix(n_array_view<long const, 1> counts, long column_count);

  // Width of part i.
  long part_rows(long i) const {
    return (i + 1 < part_count ? offset_vector[i + 1] : row_count) - offset_vector[i];
  }
  n_array_view<double, 2> part(long i) {
    return {value_vector.data() + offset_vector[i] * column_count, part_rows(i), column_count};
  }
  n_array_view<double const, 2> part(long i) const {
    return {value_vector.data() + offset_vector[i] * column_count, part_rows(i), column_count};
  }

  long part_count;
  long column_count;
  long row_count;
  // The row at which each part starts.
  n_array<long, 1> offset_vector;
  n_array<double, 1> value_vector;
};

// out[0] = 0 and out[i] = w_0 + ... + w_{i-1}.
void compute_multipart_offset_vector(n_array_view<long const, 1> counts, n_array_view<long, 1> out);
// out[i] = min(p', m - (out[0] + ... + out[i-1])): the weights of each class.
void compute_class_variable_count_vector(long class_variable_count, long part_count, long weight_count,
                                         n_array_view<long, 1> out);
// The number of classes that hold variable f.
long count_feature_occurences(long class_variable_count, long weight_count, long feature);

// out (K(K+1)/2 x n, packed pair order): out[(i, j), k] is the dot product of
// part j of B with the trailing w_j rows of part i of A, column k. With A = B
// = T this gives the per-observation leverage blocks.
void compute_elementwise_product(multipart_matrix const& a, multipart_matrix const& b, n_array_view<double, 2> out);

// The products of compute_elementwise_product(T, T, out) from T^T: row k
// of tt (n x layout.row_count) holds column k of every part of the layout
// one after another, part i from column offset_vector[i]. The layout's own
// values are not read.
void compute_transposed_elementwise_product(multipart_matrix const& layout, n_array_view<double const, 2> tt,
                                            n_array_view<double, 2> out);

// out[:, :, i] (m x n) = L[d.., :]^T T_i with d = m - w_i, for every part i;
// L is m x m lower triangular.
void inplace_multipart_transpose_product(n_array_subview<double const, 2, linb::lower_triangular_structure> l,
                                         multipart_matrix const& t, n_array_view<double, 3> out);
// The same for the columns first..first+count-1 of T only (out is
// m x count x K).
void inplace_multipart_transpose_product(n_array_subview<double const, 2, linb::lower_triangular_structure> l,
                                         multipart_matrix const& t, long first, long count,
                                         n_array_view<double, 3> out);

} // namespace telka::glma
