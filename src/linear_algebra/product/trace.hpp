#pragma once

#include "n_array/type/n_array_view.hpp"
#include "n_array/type/packed_matrix_view.hpp"

// Traces and transposed copies.
namespace telka::lino {

// Sum of the min(rows, columns) diagonal entries, plain summation.
double trace(n_array_subview<double const, 2> a);

// Sum of the diagonal of a packed symmetric matrix, compensated summation.
double trace(lint::p_matrix_view<double const, linb::symmetric_structure> a);

// tr(A B) = sum over i (outer) and j (inner) of A(i, j) B(j, i), and tr(A A),
// compensated summation.
double trace_product(n_array_subview<double const, 2> a, n_array_subview<double const, 2> b);
double trace_square(n_array_subview<double const, 2> a);

// Sum of log |L_ii| (the log-determinant of L), compensated summation.
double trace_log(lint::p_matrix_view<double const, linb::lower_triangular_structure> l);

// destination(i, j) = source(j, i) over the destination's extents.
void inplace_copy_transpose(n_array_subview<double, 2> destination, n_array_subview<double const, 2> source);

// A (rows x columns) replaced by A^T in its own buffer, returned as the
// columns x rows view over the same storage (the library's in-place copy).
n_array_view<double, 2> inplace_transpose(n_array_view<double, 2> a);

} // namespace telka::lino
