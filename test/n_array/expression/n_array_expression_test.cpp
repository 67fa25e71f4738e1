/*
 * Tests element-wise array expressions and the execute step that evaluates them into a
 * destination. Operators and functions such as map build objects that refer to their operands and
 * compute no element until they are assigned, passed to execute or walked by for_each. Loop order
 * is observed from outside: a lambda mapped over the source appends each value it is given to a
 * vector, and positions supplies values that name their place. Expected numbers for blocks, rows
 * and symmetric matrices follow from column-major storage.
 */
#include "n_array/expression/n_array_expression.hpp"

#include <cmath>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/system/panic.hpp"
#include "n_array/n_array.hpp"

namespace telka {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// A matrix whose element (i, j) is 10 i + j, so a visited value names its position.
matrix<double> positions(long rows, long columns) {
  matrix<double> m({rows, columns});
  for (long j = 0; j < columns; ++j)
    for (long i = 0; i < rows; ++i) m(i, j) = 10.0 * i + j;
  return m;
}

TEST(n_array_expression, arithmetic_between_arrays_views_and_scalars) {
  n_array<double, 1> x{1, 2, 3};
  n_array<double, 1> y{4, 5, 6};
  n_array_view<double const, 1> cy = y;
  n_array<double, 1> z;
  // One expression mixes owners, a const view and scalars. Element 0 is 1 * 4 + 2 * 1 - 4 / 2 = 4.
  z = x * y + 2.0 * x - cy / 2.0;
  EXPECT_THAT(z, ElementsAre(1 * 4 + 2 - 2.0, 2 * 5 + 4 - 2.5, 3 * 6 + 6 - 3.0));
  z = -x + 1.0;
  EXPECT_THAT(z, ElementsAre(0.0, -1.0, -2.0));
  // x - y is -3 at each position, so subtracting it adds 3 to 1 / x.
  z = 1.0 / x - (x - y);
  EXPECT_THAT(z, ElementsAre(1.0 + 3, 0.5 + 3, 1.0 / 3 + 3));
  z = 10.0 - x;
  EXPECT_THAT(z, ElementsAre(9.0, 8.0, 7.0));
}

TEST(n_array_expression, the_element_functions) {
  n_array<double, 1> x{-4, 1, 9};
  n_array<double, 1> z;
  z = abs(x);
  EXPECT_THAT(z, ElementsAre(4.0, 1.0, 9.0));
  z = square(x);
  EXPECT_THAT(z, ElementsAre(16.0, 1.0, 81.0));
  n_array<double, 1> p{1, 4, 9};
  z = sqrt(p);
  EXPECT_THAT(z, ElementsAre(1.0, 2.0, 3.0));
  z = log(p);
  EXPECT_THAT(z, ElementsAre(0.0, std::log(4.0), std::log(9.0)));
  z = exp(p);
  EXPECT_THAT(z, ElementsAre(std::exp(1.0), std::exp(4.0), std::exp(9.0)));
  // The function gets one element from each array per call, here keeping the larger: -4 and 1 give
  // 1, 1 and 4 give 4.
  z = map([](double a, double b) { return a > b ? a : b; }, x, p);
  EXPECT_THAT(z, ElementsAre(1.0, 4.0, 9.0));
  z = map([](double a) { return a * 3; }, x);
  EXPECT_THAT(z, ElementsAre(-12.0, 3.0, 27.0));
}

TEST(n_array_expression, expressions_are_lazy_and_read_their_operands_at_evaluation) {
  n_array<double, 1> x{1, 2};
  auto e = x * 2.0;
  // Written after e was built, yet the result is 5 * 2 = 10: the expression refers to the storage
  // of x and holds no copy of its elements.
  x(0) = 5.0;
  n_array<double, 1> z;
  z = e;
  EXPECT_THAT(z, ElementsAre(10.0, 4.0));
  static_assert(decltype(e)::rank == 1);
  static_assert(std::is_same_v<bastr::value_type<decltype(e)>, double>);
  EXPECT_EQ(e.extents(), (shape<1>{2}));
}

TEST(n_array_expression, integer_arrays_keep_their_element_type) {
  n_array<long, 1> k{1, 2, 3};
  n_array<long, 1> z;
  z = k * 2 + 1;
  EXPECT_THAT(z, ElementsAre(3, 5, 7));
  static_assert(std::is_same_v<bastr::value_type<decltype(k * 2)>, long>);
  // The element type follows the C++ product of the operand types: long times int stays long, long
  // times double becomes double.
  static_assert(std::is_same_v<bastr::value_type<decltype(k * 0.5)>, double>);
}

TEST(n_array_expression, operands_of_different_shapes_panic) {
  n_array<double, 1> a{1, 2, 3};
  n_array<double, 1> b{1, 2};
  // While this scope is alive a panic arrives as a panic_error, which the catch blocks can read.
  // Standard error is captured because a panic writes there too.
  bassy::panic_recovery_scope scope;
  ::testing::internal::CaptureStderr();
  std::string message;
  try {
    // The expression is built but never evaluated, so a message here shows that shapes are
    // compared at construction.
    auto e = a + b;
    (void)e;
  } catch (bassy::panic_error const& e) {
    message = e.what();
  }
  try {
    a.view() += b;
  } catch (bassy::panic_error const& e) {
    EXPECT_EQ(message, e.what());
  }
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(message, "operands of an array expression differ in shape");
}

TEST(execute, two_dimensional_loops_run_column_by_column) {
  auto m = positions(3, 2);
  std::vector<double> visited;
  auto record = [&](double x) {
    visited.push_back(x);
    return x;
  };
  // Column 0 of the 3 by 2 matrix holds 0, 10, 20 and column 1 holds 1, 11, 21.
  std::vector<double> column_order{0, 10, 20, 1, 11, 21};
  // Contiguous destination and source.
  matrix<double> d({3, 2});
  d = map(record, m);
  EXPECT_THAT(visited, ElementsAreArray(column_order));
  // Strided destination.
  visited.clear();
  // Columns of this block are 5 elements apart but only 3 long, so the destination is not one
  // contiguous run.
  matrix<double> wide({5, 4}, 0.0);
  wide.view().block(1, 1, 3, 2) = map(record, m);
  EXPECT_THAT(visited, ElementsAreArray(column_order));
  // Strided source.
  visited.clear();
  // The leading 3 by 2 block of the 4 by 3 matrix holds the same values as m, so the same order is
  // expected although its columns lie 4 apart.
  auto big = positions(4, 3);
  d = map(record, big.view().block(0, 0, 3, 2));
  EXPECT_THAT(visited, ElementsAreArray(column_order));
  // A transposed source is visited in the destination's order.
  visited.clear();
  auto t = positions(2, 3);
  // d(i, j) is t(j, i), so filling column 0 of d reads row 0 of t, which is 0, 1, 2, and column 1
  // reads 10, 11, 12.
  d = map(record, linb::transpose(t));
  EXPECT_THAT(visited, ElementsAre(0, 1, 2, 10, 11, 12));
  // A symmetric destination: the lower triangle, column by column.
  visited.clear();
  auto sq = positions(3, 3);
  symmetric_matrix<double> s({3, 3}, 0.0);
  // Six of the nine elements are evaluated: three in column 0, then (1, 1) and (2, 1), then (2,
  // 2).
  s.view() = map(record, sq.as<linb::symmetric_structure>());
  EXPECT_THAT(visited, ElementsAre(0, 10, 20, 11, 21, 22));
}

TEST(execute, a_3d_expression_runs_first_index_fastest) {
  n_array<double, 3> a({2, 2, 2});
  for (long k = 0; k < 8; ++k) a[k] = k;
  std::vector<double> visited;
  n_array<double, 3> b({4, 2, 2}, 0.0);
  // b has strides 1, 4 and 8. Doubling the first makes sub(i, j, k) the element b(2i, j, k), so
  // b(2, 1, 1) receives the last value, 7, and b(1, 1, 1) lies in a gap and stays 0.
  n_array_subview<double, 3> sub(b.data(), {2, 2, 2}, {2, 4, 8});
  sub = map(
      [&](double x) {
        visited.push_back(x);
        return x;
      },
      a);
  EXPECT_THAT(visited, ElementsAre(0, 1, 2, 3, 4, 5, 6, 7));
  EXPECT_EQ(b(2, 1, 1), 7.0);
  EXPECT_EQ(b(1, 1, 1), 0.0);
}

TEST(execute, with_an_explicit_assignment_functor) {
  n_array<double, 1> x{2, 4};
  n_array<double, 1> y{1, 8};
  // The functor decides how a value meets the destination: here 2 / 1 and 4 / 8. The calls below
  // add a scalar to each element and then overwrite both.
  execute(basf::divides_equals_functor{}, x.view(), y);
  EXPECT_THAT(x, ElementsAre(2.0, 0.5));
  execute(basf::plus_equals_functor{}, x.view(), 1);
  EXPECT_THAT(x, ElementsAre(3.0, 1.5));
  execute(basf::equals_functor{}, x.view(), y * 2.0);
  EXPECT_THAT(x, ElementsAre(2.0, 16.0));
}

TEST(execute, copying_between_strided_matrices_of_double_and_float) {
  auto m = positions(4, 3);
  matrix<double> d({6, 5}, -1.0);
  // Source (1, 1) lands on d(1, 2) and source (3, 2) on d(3, 3). Rows 0 and 4 border the written
  // block and must keep -1.
  d.view().block(1, 2, 3, 2).assign(m.view().block(1, 1, 3, 2));
  EXPECT_EQ(d(1, 2), 11.0);
  EXPECT_EQ(d(3, 3), 32.0);
  EXPECT_EQ(d(0, 2), -1.0);
  EXPECT_EQ(d(4, 2), -1.0);
  float fs[12], fd[12] = {};
  for (int k = 0; k < 12; ++k) fs[k] = static_cast<float>(k);
  // The two column strides differ: elements 0, 1, 4, 5 of fs go to slots 0, 1, 3, 4 of fd. Slot 2
  // is the gap between the destination's columns and stays 0.
  n_array_subview<float, 2> source(fs, {2, 2}, {1, 4});
  n_array_subview<float, 2> destination(fd, {2, 2}, {1, 3});
  destination.assign(source);
  EXPECT_EQ(fd[0], 0.0f);
  EXPECT_EQ(fd[1], 1.0f);
  EXPECT_EQ(fd[3], 4.0f);
  EXPECT_EQ(fd[4], 5.0f);
  EXPECT_EQ(fd[2], 0.0f);
}

TEST(execute, copying_a_strided_view_into_a_contiguous_one) {
  auto m = positions(4, 3);
  matrix<double> d({2, 3});
  d.view().assign(m.view().block(2, 0, 2, 3));
  EXPECT_EQ(d(0, 0), 20.0);
  EXPECT_EQ(d(1, 2), 32.0);
  n_array<double, 1> row(3);
  // Neighbours in a row lie 4 apart in m, the number of its rows, and are gathered into adjacent
  // slots.
  row.view() = m.view().row(1);
  EXPECT_THAT(row, ElementsAre(10.0, 11.0, 12.0));
}

TEST(execute, filling_and_adding_integer_constants_through_strides) {
  matrix<double> m({4, 4}, 1.0);
  // The integer constant fills rows 1 to 2 and columns 1 to 3 of a double matrix; the checks on
  // (0, 1) and (3, 3) sit just outside.
  m.view().block(1, 1, 2, 3) = 0;
  EXPECT_EQ(m(1, 1), 0.0);
  EXPECT_EQ(m(2, 3), 0.0);
  EXPECT_EQ(m(0, 1), 1.0);
  EXPECT_EQ(m(3, 3), 1.0);
  m.view().row(3) += 2;
  EXPECT_EQ(m(3, 0), 3.0);
  EXPECT_EQ(m(3, 3), 3.0);
  EXPECT_EQ(m(2, 0), 1.0);
  m = 0.0;
  for (double x : m) EXPECT_EQ(x, 0.0);
}

TEST(execute, adding_a_contiguous_vector_into_a_strided_one) {
  matrix<double> m({2, 3}, 1.0);
  n_array<double, 1> x{1, 2, 3};
  m.view().row(1) += x;
  EXPECT_EQ(m(1, 0), 2.0);
  EXPECT_EQ(m(1, 2), 4.0);
  EXPECT_EQ(m(0, 2), 1.0);
  // Row 1 is now (2, 3, 4) and the operands share m(1, 1). Element 0 reads it as 3 before element
  // 1 changes it to 3 - 4, so the expected values depend on running in index order.
  m.column(1) -= m.view().row(1).segment(1, 2);
  EXPECT_EQ(m(0, 1), 1.0 - 3.0);
  EXPECT_EQ(m(1, 1), 3.0 - 4.0);
}

TEST(execute, compound_assignment_on_owners_views_and_temporaries) {
  n_array<double, 1> a{1, 2};
  n_array<double, 1> b{3, 4};
  a += b;
  EXPECT_THAT(a, ElementsAre(4.0, 6.0));
  a -= 1.0;
  EXPECT_THAT(a, ElementsAre(3.0, 5.0));
  a *= b * 2.0;
  EXPECT_THAT(a, ElementsAre(18.0, 40.0));
  a /= 2;
  EXPECT_THAT(a, ElementsAre(9.0, 20.0));
  // Destination and operand are the same storage. This works out because each element is read and
  // written at the same position: 9 * 9 = 81.
  a.view() *= a;
  EXPECT_THAT(a, ElementsAre(81.0, 400.0));
  matrix<double> m({2, 2}, 0.0);
  m.column(1) += b;
  EXPECT_EQ(m(1, 1), 4.0);
}

TEST(execute, the_element_wise_product_of_matrices) {
  auto m = positions(2, 2);
  matrix<double> p;
  // The operator multiplies element by element: (0, 1) is 1 * 1 = 1, where a matrix product would
  // give 0 * 1 + 1 * 11 = 11. The empty p takes its shape from the expression.
  p = m * m;
  EXPECT_EQ(p(1, 1), 121.0);
  EXPECT_EQ(p(0, 1), 1.0);
}

TEST(execute, a_symmetric_destination_is_written_on_its_lower_triangle_only) {
  symmetric_matrix<double> s({2, 2}, 1.0);
  symmetric_matrix<double> t({2, 2}, 0.0);
  t.data()[2] = 99.0; // upper (0, 1)
  // Slots 0, 1 and 3 become 0 + 2. Slot 2 keeps its 99, and t(0, 1) still reads 2 because access
  // is mirrored to the lower element in slot 1.
  t += s * 2.0;
  EXPECT_EQ(t.data()[0], 2.0);
  EXPECT_EQ(t.data()[1], 2.0);
  EXPECT_EQ(t.data()[2], 99.0);
  EXPECT_EQ(t.data()[3], 2.0);
  EXPECT_EQ(t(0, 1), 2.0);
}

TEST(for_each, visits_a_vector_in_order) {
  n_array<double, 1> x{3, 1, 2};
  std::vector<double> seen;
  for_each(x * 2.0, [&](double v) { seen.push_back(v); });
  EXPECT_THAT(seen, ElementsAre(6.0, 2.0, 4.0));
  seen.clear();
  auto m = positions(2, 3);
  for_each(m.view().row(1), [&](double v) { seen.push_back(v); });
  EXPECT_THAT(seen, ElementsAre(10.0, 11.0, 12.0));
}

TEST(transpose, is_an_expression_over_the_stored_view) {
  auto m = positions(2, 3);
  auto t = linb::transpose(m);
  static_assert(linb::is_transpose_expression<decltype(t)>::value);
  static_assert(!linb::is_transpose_expression<decltype(m * 2.0)>::value);
  EXPECT_EQ(t.extents(), (shape<2>{3, 2}));
  EXPECT_EQ(t(2, 1), 12.0);
  // The operand comes back as a view of the same memory, with m's leading dimension of 2 and not
  // the 3 rows of the transpose.
  auto const& stored = linb::transposed_operand(t);
  EXPECT_EQ(stored.data(), m.data());
  EXPECT_EQ(stored.leading_dimension(), 2);
  auto tb = linb::transpose(m.view().block(0, 1, 2, 2));
  EXPECT_EQ(linb::transposed_operand(tb).stride(1), 2);
  // Transposing swaps the indices: tb(1, 0) is block element (0, 1), which is m(0, 2) = 2.
  EXPECT_EQ(tb(1, 0), 2.0);
}

} // namespace
} // namespace telka
