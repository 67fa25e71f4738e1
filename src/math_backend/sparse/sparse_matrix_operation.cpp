/*
 * Carries out products and triangular solves by handing a compressed-row handle, a descriptor and
 * the caller's arrays to the sparse library. Each of the three operations first turns the matrix
 * type, triangle and diagonal into a descriptor, then makes one library call and panics unless the
 * status is success. Nothing is kept between calls, and results go straight into the caller's
 * output array.
 */
#include "math_backend/sparse/sparse_matrix_operation.hpp"

#include <fmt/core.h>

#include "base/system/panic.hpp"

namespace telka::mbksp {

namespace {

// Relies on the enumerators of matrix_operation_t having the same order and spacing as the
// library's codes: value 0 maps to sparse_operation_none, value 1 to the code after it. Reordering
// the enum would silently select another operation.
int operation_code(bast::matrix_operation_t op) { return sparse_operation_none + static_cast<int>(op); }

int status_code(sparse_status_t status) { return static_cast<int>(status); }

} // namespace

sparse_descriptor sparse_matrix_descriptor(bast::sparse_matrix_type_t type, bast::uplo_t uplo,
                                           bast::matrix_diagonal_fill_t fill) {
  sparse_descriptor d;
  switch (type) {
  case bast::sparse_matrix_type_t::general:
    d.type = sparse_type_general;
    break;
  case bast::sparse_matrix_type_t::symmetric:
    d.type = sparse_type_symmetric;
    break;
  case bast::sparse_matrix_type_t::triangular:
    d.type = sparse_type_triangular;
    break;
  // A value outside the three cases panics here, before the library is called, so the output array
  // is still unchanged.
  default:
    TELKA_PANIC(fmt::format("unsupported matrix_type {}", static_cast<int>(type)));
  }
  // The triangle is set whatever the type is, general included, and a uplo other than lower
  // selects the upper one.
  d.mode = uplo == bast::uplo_t::lower ? sparse_fill_lower : sparse_fill_upper;
  switch (fill) {
  case bast::matrix_diagonal_fill_t::stored:
    d.diagonal = sparse_diagonal_stored;
    break;
  case bast::matrix_diagonal_fill_t::unit:
    d.diagonal = sparse_diagonal_unit;
    break;
  default:
    TELKA_PANIC(fmt::format("unsupported diagonal fill {}", static_cast<int>(fill)));
  }
  return d;
}

template <class T>
void sparse_multiply_matrix_vector(bast::matrix_operation_t op, T alpha, sparse_matrix_handle<T> const& a,
                                   bast::sparse_matrix_type_t type, bast::uplo_t uplo,
                                   bast::matrix_diagonal_fill_t fill, T const* x, T beta, T* y) {
  sparse_descriptor d = sparse_matrix_descriptor(type, uplo, fill);
  sparse_status_t status = sparse_mv<T>(operation_code(op), alpha, a.handle(), d, x, beta, y);
  if (status != sparse_status_t::success) {
    TELKA_PANIC(fmt::format("sparse matrix-vector multiply failed: rcode {}", status_code(status)));
  }
}

// One call covers the whole block of right-hand sides; op applies to the sparse matrix only, never
// to b.
template <class T>
void sparse_multiply_matrix_matrix(bast::matrix_operation_t op, T alpha, sparse_matrix_handle<T> const& a,
                                   bast::sparse_matrix_type_t type, bast::uplo_t uplo,
                                   bast::matrix_diagonal_fill_t fill, T const* b, std::int64_t columns,
                                   std::int64_t ldb, T beta, T* c, std::int64_t ldc) {
  sparse_descriptor d = sparse_matrix_descriptor(type, uplo, fill);
  // The column-major layout covers both b and c, while ldb and ldc are the distances between
  // column starts: with ldb = 5, entry (2, 3) of b is b[2 + 3 * 5] = b[17].
  sparse_status_t status = sparse_mm<T>(operation_code(op), alpha, a.handle(), d, sparse_layout_column_major, b,
                                        columns, ldb, beta, c, ldc);
  if (status != sparse_status_t::success) {
    TELKA_PANIC(fmt::format("sparse matrix-matrix multiply failed: rcode {}", status_code(status)));
  }
}

template <class T>
void sparse_solve_triangular_matrix_vector(bast::matrix_operation_t op, T alpha, sparse_matrix_handle<T> const& a,
                                           bast::sparse_matrix_type_t type, bast::uplo_t uplo,
                                           bast::matrix_diagonal_fill_t fill, T const* x, T* y) {
  sparse_descriptor d = sparse_matrix_descriptor(type, uplo, fill);
  // There is no beta as in the products: y receives the solution and its former contents do not
  // enter the result.
  sparse_status_t status = sparse_trsv<T>(operation_code(op), alpha, a.handle(), d, x, y);
  if (status != sparse_status_t::success) {
    TELKA_PANIC(fmt::format("sparse trsv failed: rcode {}", status_code(status)));
  }
}

// The template bodies are in this file and the header only declares them, so another element type
// links only once it is instantiated here; sparse_matrix_handle needs the same instantiation in
// its own file.
#define TELKA_MBKSP_INSTANTIATE(T)                                                                                   \
  template void sparse_multiply_matrix_vector<T>(bast::matrix_operation_t, T, sparse_matrix_handle<T> const&,        \
                                                 bast::sparse_matrix_type_t, bast::uplo_t,                           \
                                                 bast::matrix_diagonal_fill_t, T const*, T, T*);                     \
  template void sparse_multiply_matrix_matrix<T>(bast::matrix_operation_t, T, sparse_matrix_handle<T> const&,        \
                                                 bast::sparse_matrix_type_t, bast::uplo_t,                           \
                                                 bast::matrix_diagonal_fill_t, T const*, std::int64_t, std::int64_t, \
                                                 T, T*, std::int64_t);                                               \
  template void sparse_solve_triangular_matrix_vector<T>(bast::matrix_operation_t, T, sparse_matrix_handle<T> const&, \
                                                         bast::sparse_matrix_type_t, bast::uplo_t,                   \
                                                         bast::matrix_diagonal_fill_t, T const*, T*);

TELKA_MBKSP_INSTANTIATE(float)
TELKA_MBKSP_INSTANTIATE(double)

#undef TELKA_MBKSP_INSTANTIATE

} // namespace telka::mbksp
