#pragma once

#include <cstdint>

// A small sparse BLAS over compressed-row matrices: a handle refers to the
// caller's arrays without copying them, and products and triangular solves
// read them through a descriptor. Every entry point returns a status; the
// codes and the descriptor codes below are the ones the rest of the system
// reports and passes.
namespace telka::mbksp {

enum class sparse_status_t : std::int32_t {
  success = 0,
  not_initialized = 1,
  alloc_failed = 2,
  invalid_value = 3,
  execution_failed = 4,
  internal_error = 5,
  not_supported = 6,
};

inline constexpr int sparse_operation_none = 10;
inline constexpr int sparse_operation_transpose = 11;
inline constexpr int sparse_operation_conjugate_transpose = 12;

inline constexpr int sparse_type_general = 20;
inline constexpr int sparse_type_symmetric = 21;
inline constexpr int sparse_type_triangular = 23;

inline constexpr int sparse_fill_lower = 40;
inline constexpr int sparse_fill_upper = 41;

inline constexpr int sparse_diagonal_stored = 50;
inline constexpr int sparse_diagonal_unit = 51;

inline constexpr int sparse_layout_column_major = 102;

// How an operation reads the matrix. A symmetric matrix is given by the
// entries of one triangle (mode), a triangular one by the entries of its
// triangle; entries outside it are ignored. A unit diagonal replaces the
// stored diagonal entries by ones.
struct sparse_descriptor {
  int type = sparse_type_general;
  int mode = sparse_fill_lower;
  int diagonal = sparse_diagonal_stored;
};

// Zero-based compressed rows: row r holds entries row_start[r] to
// row_end[r] - 1 of column_index and values.
template <class T>
struct compressed_row_matrix {
  std::int64_t rows;
  std::int64_t columns;
  long const* row_start;
  long const* row_end;
  long const* column_index;
  T const* values;
};

// Checks the arrays (value_count entries available in column_index and
// values) and makes a handle over them; *handle is null unless it succeeds.
template <class T>
sparse_status_t sparse_create_csr(compressed_row_matrix<T>** handle, std::int64_t rows, std::int64_t columns,
                                  long const* row_start, long const* row_end, long const* column_index,
                                  T const* values, std::int64_t value_count);

template <class T>
sparse_status_t sparse_destroy(compressed_row_matrix<T>* handle);

// y = alpha op(A) x + beta y; y is overwritten without being read when beta
// is 0. x and y must not overlap.
template <class T>
sparse_status_t sparse_mv(int operation, T alpha, compressed_row_matrix<T> const* a, sparse_descriptor descriptor,
                          T const* x, T beta, T* y);

// C = alpha op(A) B + beta C for column-major B and C of `columns` columns.
template <class T>
sparse_status_t sparse_mm(int operation, T alpha, compressed_row_matrix<T> const* a, sparse_descriptor descriptor,
                          int layout, T const* b, std::int64_t columns, std::int64_t ldb, T beta, T* c,
                          std::int64_t ldc);

// Solves op(A) y = alpha x for a triangular A; x and y may be the same array.
template <class T>
sparse_status_t sparse_trsv(int operation, T alpha, compressed_row_matrix<T> const* a, sparse_descriptor descriptor,
                            T const* x, T* y);

} // namespace telka::mbksp
