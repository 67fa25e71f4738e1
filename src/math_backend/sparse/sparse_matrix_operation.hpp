#pragma once

#include <cstdint>

#include "base/type/matrix_enums.hpp"
#include "math_backend/sparse/compressed_row_library.hpp"
#include "math_backend/sparse/sparse_matrix_handle.hpp"

// Products and triangular solves with compressed-row matrices, for float and
// double. The handle must not be null: for a matrix without nonzeros the
// callers form the result of a product with a zero matrix themselves. Every
// failure of the library is a panic naming its status.
namespace telka::mbksp {

// The library's descriptor for a matrix type, the significant triangle and
// the diagonal (stored or unit; a zero diagonal is not supported).
sparse_descriptor sparse_matrix_descriptor(bast::sparse_matrix_type_t type, bast::uplo_t uplo,
                                           bast::matrix_diagonal_fill_t fill);

// y = alpha op(A) x + beta y; y is not read when beta is 0.
template <class T>
void sparse_multiply_matrix_vector(bast::matrix_operation_t op, T alpha, sparse_matrix_handle<T> const& a,
                                   bast::sparse_matrix_type_t type, bast::uplo_t uplo,
                                   bast::matrix_diagonal_fill_t fill, T const* x, T beta, T* y);

// C = alpha op(A) B + beta C with column-major B and C of `columns` columns.
template <class T>
void sparse_multiply_matrix_matrix(bast::matrix_operation_t op, T alpha, sparse_matrix_handle<T> const& a,
                                   bast::sparse_matrix_type_t type, bast::uplo_t uplo,
                                   bast::matrix_diagonal_fill_t fill, T const* b, std::int64_t columns,
                                   std::int64_t ldb, T beta, T* c, std::int64_t ldc);

// Solves op(A) y = alpha x for a triangular A; x and y may be the same array.
template <class T>
void sparse_solve_triangular_matrix_vector(bast::matrix_operation_t op, T alpha, sparse_matrix_handle<T> const& a,
                                           bast::sparse_matrix_type_t type, bast::uplo_t uplo,
                                           bast::matrix_diagonal_fill_t fill, T const* x, T* y);

} // namespace telka::mbksp
