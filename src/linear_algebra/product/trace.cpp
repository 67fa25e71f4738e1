/*
 * Sums over diagonals, taken without forming a matrix product, and transposes by copy or within
 * one buffer. The sums other than the plain trace go through neumaier_sum, which carries the
 * rounding error of each addition along.
 */
#include "linear_algebra/product/trace.hpp"

#include <algorithm>
#include <cmath>

#include "math_backend/extension/imatcopy.hpp"
#include "math_backend/narrow_dimension.hpp"
#include "n_array/expression/reduction.hpp"

namespace telka::lino {

double trace(n_array_subview<double const, 2> a) {
  long n = std::min(a.rows(), a.columns());
  double sum = 0.0;
  for (long i = 0; i < n; ++i) sum += a(i, i);
  return sum;
}

double trace(lint::p_matrix_view<double const, linb::symmetric_structure> a) {
  neumaier_sum sum;
  for (long i = 0; i < a.order(); ++i) sum.add(a(i, i));
  return sum.result();
}

// B needs at least as many rows as A has columns, and as many columns as A has rows.
double trace_product(n_array_subview<double const, 2> a, n_array_subview<double const, 2> b) {
  neumaier_sum sum;
  for (long i = 0; i < a.rows(); ++i)
    for (long j = 0; j < a.columns(); ++j) sum.add(a(i, j) * b(j, i));
  return sum.result();
}

double trace_square(n_array_subview<double const, 2> a) { return trace_product(a, a); }

// The absolute value admits negative diagonal entries: 2 and -3 give log 6. For a Cholesky factor,
// twice the result is the log-determinant of L L^T.
double trace_log(lint::p_matrix_view<double const, linb::lower_triangular_structure> l) {
  neumaier_sum sum;
  for (long i = 0; i < l.order(); ++i) sum.add(std::log(std::fabs(l(i, i))));
  return sum.result();
}

// The two must not overlap, since entries are written while others are still to be read.
void inplace_copy_transpose(n_array_subview<double, 2> destination, n_array_subview<double const, 2> source) {
  for (long j = 0; j < destination.columns(); ++j)
    for (long i = 0; i < destination.rows(); ++i) destination(i, j) = source(j, i);
}

// Both leading dimensions follow from the extents, so the columns must lie without gaps. The 2 x 3
// buffer 1 2 3 4 5 6 becomes 1 3 5 2 4 6.
n_array_view<double, 2> inplace_transpose(n_array_view<double, 2> a) {
  long rows = a.rows(), columns = a.columns();
  if (!a.empty()) {
    mbkext::imatcopy(bast::matrix_operation_t::transpose, rows, columns, 1.0, a.data(), mbk::leading_dimension(rows),
                     mbk::leading_dimension(columns));
  }
  return {a.data(), columns, rows};
}

} // namespace telka::lino
