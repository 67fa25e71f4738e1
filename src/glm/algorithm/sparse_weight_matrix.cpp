/*
 * Builds compressed-row matrices from lists of active weights or from a lower-triangular factor.
 * Each builder sizes its arrays from the entry count, writes columns and values in list order,
 * sets the row offsets, and hands the arrays over to the matrix. The entries are never sorted, so
 * the list order must already be row order. A flat weight index splits into a variable (index %
 * p') and a class (index / p'), so with p' = 3 index 7 is variable 1 of class 2.
 */
#include "glm/algorithm/sparse_weight_matrix.hpp"

#include <algorithm>

namespace telka::glma {

namespace {

struct csr_arrays {
  n_array<double, 1> values;
  n_array<long, 1> columns;
  n_array<long, 1> offsets;
  csr_arrays(scoped_allocator& scope, long rows, long count)
      : values(count, &scope), columns(count, &scope), offsets(rows + 1, &scope) {}
};

// The arrays are moved out of a, so a must not be read after this call.
sparse_weight_matrix make(scoped_allocator& scope, long rows, long columns, csr_arrays& a) {
  return sparse_weight_matrix(rows, columns, std::move(a.values), std::move(a.columns), std::move(a.offsets), &scope);
}

// Entries in list order with their rows; rows are non-decreasing along the
// list, so the offsets follow from a count per row.
template <class RowOf>
void fill_offsets(n_array<long, 1>& offsets, long rows, long count, RowOf row_of) {
  for (long r = 0; r <= rows; ++r) offsets[r] = 0;
  // Counts go one slot late so that the running sum leaves each row's start in its own slot. With
  // 3 rows and entries in rows 0, 0, 2 the counts are 0, 2, 0, 1 and the offsets 0, 2, 2, 3, row 1
  // being empty. A row number of rows or more would write past the end.
  for (long k = 0; k < count; ++k) ++offsets[row_of(k) + 1];
  for (long r = 0; r < rows; ++r) offsets[r + 1] += offsets[r];
}

} // namespace

sparse_weight_matrix make_sparse_weight_matrix(scoped_allocator& scope, long rows, long class_variable_count,
                                               index_vector_view active_indexes, n_array_view<double const, 1> values) {
  long count = active_indexes.size();
  csr_arrays a(scope, rows, count);
  n_array<long, 1> ordinal(count, &scope);
  compute_active_class_index_vector(class_variable_count, active_indexes, ordinal);
  for (long k = 0; k < count; ++k) {
    a.columns[k] = active_indexes[k] % class_variable_count;
    a.values[k] = values[k];
  }
  fill_offsets(a.offsets, rows, count, [&](long k) { return ordinal[k]; });
  return make(scope, rows, class_variable_count, a);
}

sparse_weight_matrix make_sparse_weight_full_matrix(scoped_allocator& scope, long classes,
                                                    long class_variable_count, index_vector_view active_indexes,
                                                    n_array_view<double const, 1> values) {
  long count = active_indexes.size();
  csr_arrays a(scope, classes, count);
  for (long k = 0; k < count; ++k) {
    a.columns[k] = active_indexes[k] % class_variable_count;
    a.values[k] = values[k];
  }
  fill_offsets(a.offsets, classes, count, [&](long k) { return active_indexes[k] / class_variable_count; });
  return make(scope, classes, class_variable_count, a);
}

sparse_weight_matrix make_sparse_weight_like_batch_matrix(scoped_allocator& scope, long rows,
                                                          long class_variable_count, index_vector_view active_indexes,
                                                          n_array_subview<double const, 2> values) {
  long count = active_indexes.size(), batch = values.columns();
  long total_rows = rows * batch;
  csr_arrays a(scope, total_rows, count * batch);
  n_array<long, 1> ordinal(count, &scope);
  compute_active_class_index_vector(class_variable_count, active_indexes, ordinal);
  for (long b = 0; b < batch; ++b) {
    for (long k = 0; k < count; ++k) {
      a.columns[b * count + k] = active_indexes[k] % class_variable_count;
      a.values[b * count + k] = values(k, b);
    }
  }
  // Entry e belongs to values column e / count, and its ordinal must stay below rows for the row
  // numbers to keep rising from one column to the next. With count = 3 and rows = 2, entry 4 falls
  // in row 2 + ordinal[1].
  fill_offsets(a.offsets, total_rows, count * batch,
               [&](long e) { return (e / count) * rows + ordinal[e % count]; });
  return make(scope, total_rows, class_variable_count, a);
}

sparse_weight_matrix build_sparse_slice_matrix(scoped_allocator& scope,
                                               n_array_subview<double const, 2, linb::lower_triangular_structure> l,
                                               index_vector_view variables, long class_variable_count, long b) {
  long m = l.rows(), c = variables.size();
  long rows = m - b;
  long count = 0;
  // Row r stops at the diagonal of L or after c variables. With 4 rows and c = 2 the total is 1 +
  // 2 + 2 + 2 = 7.
  for (long r = 0; r < rows; ++r) count += std::min(r + 1, c);
  csr_arrays a(scope, rows, count);
  long e = 0;
  for (long r = 0; r < rows; ++r) {
    a.offsets[r] = e;
    for (long k = 0; k < std::min(r + 1, c); ++k, ++e) {
      a.columns[e] = variables[k];
      a.values[e] = l(b + r, b + k);
    }
  }
  a.offsets[rows] = e;
  return make(scope, rows, class_variable_count, a);
}

} // namespace telka::glma
