/*
 * Multiplies compressed-row matrices by vectors or column-major blocks and solves triangular
 * systems with them. Creating a handle checks the caller's index arrays once, and the kernels then
 * index through them without checking again. A product or solve first validates the handle and
 * descriptor, then runs a kernel that uses the descriptor to decide which stored entries count.
 * Untransposed products of a general matrix with a block have their own kernel, which takes eight
 * columns at a time; the other block products run the vector kernel once per column.
 */
#include "math_backend/sparse/compressed_row_library.hpp"

#include <algorithm>
#include <new>

namespace telka::mbksp {

namespace {

// All three codes must be known ones even for a general matrix, although its mode and diagonal
// have no effect on the result afterwards.
bool is_valid_descriptor(sparse_descriptor const& d) {
  bool type = d.type == sparse_type_general || d.type == sparse_type_symmetric || d.type == sparse_type_triangular;
  bool mode = d.mode == sparse_fill_lower || d.mode == sparse_fill_upper;
  bool diagonal = d.diagonal == sparse_diagonal_stored || d.diagonal == sparse_diagonal_unit;
  return type && mode && diagonal;
}

bool is_valid_operation(int operation) {
  return operation == sparse_operation_none || operation == sparse_operation_transpose ||
         operation == sparse_operation_conjugate_transpose;
}

// Which stored entries an operation reads, and whether the diagonal is
// implied.
struct entry_filter {
  bool all;
  bool lower;
  bool unit;
  // With a unit diagonal a stored diagonal entry is skipped here, because the kernel adds the
  // implied one itself; keeping both would count the diagonal twice.
  bool keeps(long i, long j) const {
    if (all) return true;
    if (i == j) return !unit;
    return lower ? j < i : j > i;
  }
};

entry_filter make_filter(sparse_descriptor const& d) {
  bool general = d.type == sparse_type_general;
  return {general, d.mode == sparse_fill_lower, !general && d.diagonal == sparse_diagonal_unit};
}

template <class T>
sparse_status_t check_operands(int operation, compressed_row_matrix<T> const* a, sparse_descriptor const& d) {
  if (a == nullptr) return sparse_status_t::not_initialized;
  if (!is_valid_operation(operation) || !is_valid_descriptor(d)) return sparse_status_t::invalid_value;
  // Symmetric and triangular kernels use one index for both rows and columns, so a rectangular
  // matrix would send them past the end of x or y. A general matrix may be rectangular.
  if (d.type != sparse_type_general && a->rows != a->columns) return sparse_status_t::invalid_value;
  return sparse_status_t::success;
}

// An untransposed row gathers its sum and adds it to y[i]; a transposed row scatters x[i] into y
// at its column indices. A symmetric matrix does both from one triangle. With lower entries
// (0,0)=2, (1,0)=1, (1,1)=3, x = (1, 2), alpha 1 and beta 0, row 0 gives y[0] = 2, then row 1 adds
// 1*2 to y[0] and gathers 1 + 6, leaving y = (4, 7).
template <class T>
void multiply_vector(int operation, T alpha, compressed_row_matrix<T> const& a, sparse_descriptor const& d,
                     T const* x, T beta, T* y) {
  entry_filter filter = make_filter(d);
  // A symmetric matrix is its own transpose.
  bool transposed = operation != sparse_operation_none && d.type != sparse_type_symmetric;
  bool mirrored = d.type == sparse_type_symmetric;
  std::int64_t outputs = transposed ? a.columns : a.rows;
  // The whole of y is scaled before any row is read, since scattering can reach y[j] ahead of row
  // j and scaling later would multiply that contribution too. Zero beta is a separate case so that
  // a NaN or infinity already in y does not survive.
  for (std::int64_t i = 0; i < outputs; ++i) y[i] = beta == T(0) ? T(0) : beta * y[i];
  for (std::int64_t i = 0; i < a.rows; ++i) {
    T row_sum = T(0);
    for (long k = a.row_start[i]; k < a.row_end[i]; ++k) {
      long j = a.column_index[k];
      if (!filter.keeps(i, j)) continue;
      T v = a.values[k];
      if (transposed) {
        y[j] += alpha * (v * x[i]);
      } else {
        row_sum += v * x[j];
        // The diagonal has no mirror image, so j == i must not be scattered as well.
        if (mirrored && j != i) y[j] += alpha * (v * x[i]);
      }
    }
    if (filter.unit) row_sum += x[i];
    if (!transposed) y[i] += alpha * row_sum;
  }
  // The transposed case never uses row_sum, so the implied ones are added here. The filter sets
  // unit only for non-general matrices, which are square, so rows is also the length of y.
  if (transposed && filter.unit) {
    for (std::int64_t i = 0; i < a.rows; ++i) y[i] += alpha * x[i];
  }
}

// Columns first .. first + W - 1 of C = alpha A B + beta C for a general A:
// each entry is the same row sum, in the same entry order, as the
// matrix-vector product forms, so the two agree bit for bit. The W sums of
// a row go side by side, so that they do not wait on one another, and each
// stored entry is read once for all W columns.
template <int W, class T>
void multiply_general_columns(T alpha, compressed_row_matrix<T> const& a, T const* b, std::int64_t ldb, T beta, T* c,
                              std::int64_t ldc, std::int64_t first) {
  for (std::int64_t i = 0; i < a.rows; ++i) {
    T sums[W] = {};
    for (long k = a.row_start[i]; k < a.row_end[i]; ++k) {
      T v = a.values[k];
      // Points at the B entry in this row for column first; the next columns of the block lie ldb
      // elements apart.
      T const* column = b + a.column_index[k] + first * ldb;
      for (int w = 0; w < W; ++w) sums[w] += v * column[w * ldb];
    }
    for (int w = 0; w < W; ++w) {
      T& y = c[i + (first + w) * ldc];
      y = (beta == T(0) ? T(0) : beta * y) + alpha * sums[w];
    }
  }
}

template <class T>
void multiply_general_matrix(T alpha, compressed_row_matrix<T> const& a, T const* b, std::int64_t columns,
                             std::int64_t ldb, T beta, T* c, std::int64_t ldc) {
  // Nineteen columns, for example, run as two blocks of eight and then three single columns.
  std::int64_t j = 0;
  for (; j + 8 <= columns; j += 8) multiply_general_columns<8>(alpha, a, b, ldb, beta, c, ldc, j);
  for (; j < columns; ++j) multiply_general_columns<1>(alpha, a, b, ldb, beta, c, ldc, j);
}

// Repeated diagonal entries are summed, matching how products treat duplicates, and a row that
// stores none gives zero. The scan covers the whole row because columns need not be sorted.
template <class T>
T diagonal_entry(compressed_row_matrix<T> const& a, long i, bool unit) {
  if (unit) return T(1);
  T d = T(0);
  for (long k = a.row_start[i]; k < a.row_end[i]; ++k) {
    if (a.column_index[k] == i) d += a.values[k];
  }
  return d;
}

// Forward or backward substitution by rows (op none), or by columns of the
// transpose (op transpose), which subtracts each solved component from the
// remaining right-hand side. Both read x[i] before writing y[i] and never read
// x again afterwards, so x and y may be the same array.
template <class T>
void solve_triangular(int operation, T alpha, compressed_row_matrix<T> const& a, sparse_descriptor const& d,
                      T const* x, T* y) {
  std::int64_t n = a.rows;
  bool lower = d.mode == sparse_fill_lower;
  bool unit = d.diagonal == sparse_diagonal_unit;
  auto strictly_inside = [lower](long i, long j) { return lower ? j < i : j > i; };
  // With lower rows (2) and (1, 4), alpha 1 and x = (4, 8), forward substitution gives y[0] = 4/2
  // = 2, then y[1] = (8 - 1*2)/4 = 1.5.
  if (operation == sparse_operation_none) {
    for (std::int64_t step = 0; step < n; ++step) {
      long i = lower ? step : n - 1 - step;
      T s = alpha * x[i];
      for (long k = a.row_start[i]; k < a.row_end[i]; ++k) {
        long j = a.column_index[k];
        if (strictly_inside(i, j)) s -= a.values[k] * y[j];
      }
      y[i] = s / diagonal_entry(a, i, unit);
    }
    return;
  }
  for (std::int64_t i = 0; i < n; ++i) y[i] = alpha * x[i];
  for (std::int64_t step = 0; step < n; ++step) {
    // The transpose of a lower triangle is upper, so the order reverses. For the same matrix and x
    // as above, y[1] = 8/4 = 2 comes first, then y[0] = 4 - 1*2 = 2 is divided by 2 to give 1.
    long i = lower ? n - 1 - step : step;
    y[i] /= diagonal_entry(a, i, unit);
    T yi = y[i];
    for (long k = a.row_start[i]; k < a.row_end[i]; ++k) {
      long j = a.column_index[k];
      if (strictly_inside(i, j)) y[j] -= a.values[k] * yi;
    }
  }
}

} // namespace

template <class T>
sparse_status_t sparse_create_csr(compressed_row_matrix<T>** handle, std::int64_t rows, std::int64_t columns,
                                  long const* row_start, long const* row_end, long const* column_index,
                                  T const* values, std::int64_t value_count) {
  if (handle == nullptr) return sparse_status_t::invalid_value;
  *handle = nullptr;
  if (rows < 0 || columns < 0 || value_count < 0) return sparse_status_t::invalid_value;
  if (rows > 0 && (row_start == nullptr || row_end == nullptr)) return sparse_status_t::invalid_value;
  if (value_count > 0 && (column_index == nullptr || values == nullptr)) return sparse_status_t::invalid_value;
  // Every entry that an operation may read must exist and name a column of
  // the matrix; the arrays can come from a request.
  for (std::int64_t r = 0; r < rows; ++r) {
    // Rows may leave gaps, overlap or come in any order, as long as each range lies within
    // value_count; with 4 values, a row from 2 to 4 passes and one from 2 to 5 fails.
    if (row_start[r] < 0 || row_end[r] < row_start[r] || row_end[r] > value_count) return sparse_status_t::invalid_value;
    for (long k = row_start[r]; k < row_end[r]; ++k) {
      if (column_index[k] < 0 || column_index[k] >= columns) return sparse_status_t::invalid_value;
    }
  }
  // The handle stores only the pointers, so the arrays must outlive it, and changing the indices
  // later would bypass the checks above.
  auto* matrix = new (std::nothrow) compressed_row_matrix<T>{rows, columns, row_start, row_end, column_index, values};
  if (matrix == nullptr) return sparse_status_t::alloc_failed;
  *handle = matrix;
  return sparse_status_t::success;
}

// Frees the handle alone; the arrays still belong to the caller.
template <class T>
sparse_status_t sparse_destroy(compressed_row_matrix<T>* handle) {
  if (handle == nullptr) return sparse_status_t::not_initialized;
  delete handle;
  return sparse_status_t::success;
}

template <class T>
sparse_status_t sparse_mv(int operation, T alpha, compressed_row_matrix<T> const* a, sparse_descriptor descriptor,
                          T const* x, T beta, T* y) {
  if (auto status = check_operands(operation, a, descriptor); status != sparse_status_t::success) return status;
  // Vector lengths cannot be checked here: x needs a->columns entries and y a->rows, or the
  // reverse when a non-symmetric matrix is transposed.
  multiply_vector(operation, alpha, *a, descriptor, x, beta, y);
  return sparse_status_t::success;
}

template <class T>
sparse_status_t sparse_mm(int operation, T alpha, compressed_row_matrix<T> const* a, sparse_descriptor descriptor,
                          int layout, T const* b, std::int64_t columns, std::int64_t ldb, T beta, T* c,
                          std::int64_t ldc) {
  if (auto status = check_operands(operation, a, descriptor); status != sparse_status_t::success) return status;
  if (layout != sparse_layout_column_major) return sparse_status_t::not_supported;
  bool transposed = operation != sparse_operation_none && descriptor.type != sparse_type_symmetric;
  // For a 3 by 5 matrix, B has 5 rows and C has 3; transposing swaps them. The leading dimensions
  // are checked against these counts, and must be at least 1 even when a count is zero.
  std::int64_t b_rows = transposed ? a->rows : a->columns;
  std::int64_t c_rows = transposed ? a->columns : a->rows;
  if (columns < 0 || ldb < std::max<std::int64_t>(1, b_rows) || ldc < std::max<std::int64_t>(1, c_rows)) {
    return sparse_status_t::invalid_value;
  }
  if (operation == sparse_operation_none && descriptor.type == sparse_type_general) {
    multiply_general_matrix(alpha, *a, b, columns, ldb, beta, c, ldc);
    return sparse_status_t::success;
  }
  for (std::int64_t j = 0; j < columns; ++j) {
    multiply_vector(operation, alpha, *a, descriptor, b + j * ldb, beta, c + j * ldc);
  }
  return sparse_status_t::success;
}

template <class T>
sparse_status_t sparse_trsv(int operation, T alpha, compressed_row_matrix<T> const* a, sparse_descriptor descriptor,
                            T const* x, T* y) {
  if (auto status = check_operands(operation, a, descriptor); status != sparse_status_t::success) return status;
  // Bad codes have already been reported as invalid_value, so this status means a valid descriptor
  // of another matrix type.
  if (descriptor.type != sparse_type_triangular) return sparse_status_t::not_supported;
  solve_triangular(operation, alpha, *a, descriptor, x, y);
  return sparse_status_t::success;
}

// The templates are defined in this source file, so other sources can link only to the element
// types instantiated here; a new entry point needs its own line in the macro.
#define TELKA_MBKSP_INSTANTIATE(T)                                                                                     \
  template sparse_status_t sparse_create_csr<T>(compressed_row_matrix<T>**, std::int64_t, std::int64_t, long const*, \
                                                long const*, long const*, T const*, std::int64_t);                   \
  template sparse_status_t sparse_destroy<T>(compressed_row_matrix<T>*);                                             \
  template sparse_status_t sparse_mv<T>(int, T, compressed_row_matrix<T> const*, sparse_descriptor, T const*, T, T*); \
  template sparse_status_t sparse_mm<T>(int, T, compressed_row_matrix<T> const*, sparse_descriptor, int, T const*,   \
                                        std::int64_t, std::int64_t, T, T*, std::int64_t);                            \
  template sparse_status_t sparse_trsv<T>(int, T, compressed_row_matrix<T> const*, sparse_descriptor, T const*, T*);

TELKA_MBKSP_INSTANTIATE(float)
TELKA_MBKSP_INSTANTIATE(double)

#undef TELKA_MBKSP_INSTANTIATE

} // namespace telka::mbksp
