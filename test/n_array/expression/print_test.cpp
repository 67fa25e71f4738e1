/*
 * Checks the text produced by streaming an array. Braces nest one level per dimension with the
 * first index outermost, so a matrix prints by rows although it is stored by columns. The printed
 * helper returns that text as a string, and the last test calls print_impl directly with
 * delimiters of its own.
 */
#include "n_array/expression/print.hpp"

#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "n_array/n_array.hpp"

namespace telka {
namespace {

// A negative precision leaves the stream at its default of six significant digits.
template <class A>
std::string printed(A const& a, int precision = -1) {
  std::ostringstream out;
  if (precision >= 0) out.precision(precision);
  out << a;
  return out.str();
}

TEST(print, vectors_print_braced_with_comma_blank_separators) {
  EXPECT_EQ(printed(n_array<double, 1>{1.5, 2}), "{1.5, 2}");
  EXPECT_EQ(printed(n_array<double, 1>{}), "{}");
  EXPECT_EQ(printed(n_array<long, 1>{-3, 0, 12}), "{-3, 0, 12}");
  n_array<double, 1> x{4};
  EXPECT_EQ(printed(x.view()), "{4}");
  EXPECT_EQ(printed(n_array_view<double const, 1>(x)), "{4}");
}

TEST(print, doubles_use_the_streams_precision) {
  n_array<double, 1> x{1.0 / 3.0, 2.0 / 3.0, 1e-7, 123456789.0};
  EXPECT_EQ(printed(x), "{0.333333, 0.666667, 1e-07, 1.23457e+08}");
  EXPECT_EQ(printed(x, 3), "{0.333, 0.667, 1e-07, 1.23e+08}");
  EXPECT_EQ(printed(x, 17), "{0.33333333333333331, 0.66666666666666663, 9.9999999999999995e-08, 123456789}");
}

TEST(print, a_matrix_prints_row_by_row) {
  matrix<double> m({2, 3});
  for (long j = 0; j < 3; ++j)
    for (long i = 0; i < 2; ++i) m(i, j) = 10 * i + j;
  EXPECT_EQ(printed(m), "{{0, 1, 2}, {10, 11, 12}}");
  EXPECT_EQ(printed(m.view().block(0, 1, 2, 2)), "{{1, 2}, {11, 12}}");
  EXPECT_EQ(printed(matrix<double>({0, 3})), "{}");
  // Two rows without columns print as two empty pairs, while zero rows leave just the outer pair.
  EXPECT_EQ(printed(matrix<double>({2, 0})), "{{}, {}}");
}

TEST(print, a_symmetric_matrix_shows_its_lower_triangle_in_both_halves) {
  symmetric_matrix<double> s({2, 2}, 0.0);
  s.data()[0] = 1;
  s.data()[1] = 2;
  // This slot is the upper (0, 1), which must print as the lower value 2.
  s.data()[2] = 99;
  s.data()[3] = 4;
  EXPECT_EQ(printed(s), "{{1, 2}, {2, 4}}");
}

TEST(print, a_3d_array_nests_three_levels) {
  n_array<double, 3> a({2, 2, 2});
  for (long k = 0; k < 8; ++k) a[k] = k;
  // a(i, j, k) holds i + 2j + 4k, so the innermost pair, where k varies, starts with 0 and 4.
  EXPECT_EQ(printed(a), "{{{0, 4}, {2, 6}}, {{1, 5}, {3, 7}}}");
}

TEST(print_impl, another_format_and_a_null_string) {
  n_array<double, 1> x{1, 2};
  std::ostringstream out;
  detail::print_impl<1>({"[", "]", "; "}, out, x.extents(), x.view());
  EXPECT_EQ(out.str(), "[1; 2]");
  std::ostringstream bad;
  detail::print_impl<1>({"(", nullptr, ","}, bad, x.extents(), x.view());
  // The null closing string leaves badbit set; the text before it has already reached the stream.
  EXPECT_TRUE(bad.bad());
  EXPECT_EQ(bad.str(), "(1,2");
}

} // namespace
} // namespace telka
