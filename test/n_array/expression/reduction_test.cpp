/*
 * Checks the reductions that fold an array or a lazy expression into one value: sums, dot
 * products, norms, extrema, a finiteness test and comparisons. Many floating-point results are
 * compared exactly, because the order of additions and their rounding are part of the behaviour
 * being fixed. Empty input, NaN, infinity and overflow recur as cases, since a reduction has to
 * settle on a result for them. Symmetric matrices carry values in their upper triangle that would
 * show up in the result if they were read.
 */
#include "n_array/expression/reduction.hpp"

#include <cfloat>
#include <climits>
#include <cmath>
#include <compare>
#include <limits>

#include <gtest/gtest.h>

#include "n_array/n_array.hpp"

namespace telka {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Twelve terms of mixed magnitude and their sums, computed with Python
// floats (IEEE doubles): the plain left-to-right sum, and the compensated
// sum by the same steps as neumaier_sum, which here equals the exactly
// rounded sum (checked with fractions.Fraction).
n_array<double, 1> mixed_terms() {
  return {-0x1.278f4059939dfp-15, -0x1.69623b1da773ep-26, -0x1.97c1ac1551bebp+29, -0x1.e3d5ae7934d35p+32,
          -0x1.513855c2e23dap+26, -0x1.32572ab9e813fp-21, -0x1.1cfd57a551eeap-23, -0x1.eea564fbef694p+28,
          -0x1.67eba96499506p+30, -0x1.342e726bc7f98p-4,  0x1.376fbb5544fcep+31,  0x1.0adaf69091ef4p+33};
}
// The two sums differ by 21 units in the last place (e5 against d0 in hexadecimal), enough for an
// exact comparison to tell the algorithms apart.
constexpr double mixed_plain_sum = 0x1.c75c4cfe338d0p+28;
constexpr double mixed_stable_sum = 0x1.c75c4cfe338e5p+28;

TEST(sum_elements, is_a_plain_left_to_right_sum) {
  auto x = mixed_terms();
  EXPECT_EQ(naro::sum_elements(x), mixed_plain_sum);
  // Each 1 is lost when added to 1e100, or 1e100 to it, so the final -1e100 leaves 0. The
  // compensated sum of the same terms below recovers both and gives 2.
  n_array<double, 1> cancel{1, 1e100, 1, -1e100};
  EXPECT_EQ(naro::sum_elements(cancel), 0.0);
  n_array<double, 1> big{1e308, 1e308};
  EXPECT_EQ(naro::sum_elements(big), inf);
  EXPECT_EQ(naro::sum_elements(n_array<double, 1>{}), 0.0);
  n_array<long, 1> k{1, 2, 3};
  EXPECT_EQ(naro::sum_elements(k), 6);
}

TEST(stable_sum_elements, follows_the_compensated_steps_bit_for_bit) {
  auto x = mixed_terms();
  EXPECT_EQ(naro::stable_sum_elements(x), mixed_stable_sum);
  EXPECT_NE(mixed_plain_sum, mixed_stable_sum);
  n_array<double, 1> cancel{1, 1e100, 1, -1e100};
  EXPECT_EQ(naro::stable_sum_elements(cancel), 2.0);
  EXPECT_EQ(naro::stable_sum_elements(n_array<double, 1>{}), 0.0);
}

TEST(stable_sum_elements, infinities_and_overflow_give_nan) {
  // Adding inf makes the correction step compute inf - inf, which is NaN, and the NaN carries into
  // the result. The plain sum has no such step and keeps inf.
  n_array<double, 1> with_infinity{1, inf};
  EXPECT_TRUE(std::isnan(naro::stable_sum_elements(with_infinity)));
  EXPECT_EQ(naro::sum_elements(with_infinity), inf);
  // The sum overflows to inf and the correction becomes (1e308 - inf) + 1e308 = -inf; adding the
  // two gives NaN.
  n_array<double, 1> big{1e308, 1e308};
  EXPECT_TRUE(std::isnan(naro::stable_sum_elements(big)));
}

TEST(neumaier_sum, a_running_pair_continues_from_its_state) {
  neumaier_sum sum;
  // The sum s becomes 1e100 and the 1 that rounding drops is kept in c. The pair is the whole
  // state, so more terms can be added later.
  for (double x : {1.0, 1e100}) sum.add(x);
  EXPECT_EQ(sum.s, 1e100);
  EXPECT_EQ(sum.c, 1.0);
  sum.add(1.0);
  sum.add(-1e100);
  EXPECT_EQ(sum.s, 0.0);
  EXPECT_EQ(sum.c, 2.0);
  EXPECT_EQ(sum.result(), 2.0);
  // Starting from s = 0.5 and c = 0.25, adding 1 gives 1.5 + 0.25.
  neumaier_sum resumed{0.5, 0.25};
  resumed.add(1.0);
  EXPECT_EQ(resumed.result(), 1.75);
}

TEST(dot, plain_and_compensated) {
  n_array<double, 1> x{1e100, 1, -1e100};
  n_array<double, 1> y{1, 1, 1};
  // The products are 1e100, 1 and -1e100. The plain sum loses the 1 and the compensated one
  // returns it.
  EXPECT_EQ(lino::dot(x, y), 0.0);
  EXPECT_EQ(lino::stable_dot(x, y), 1.0);
  n_array<double, 1> a{1, 2, 3};
  n_array<double, 1> b{4, -5, 6};
  EXPECT_EQ(lino::dot(a, b), 12.0);
  EXPECT_EQ(lino::dot(n_array<double, 1>{}, n_array<double, 1>{}), 0.0);
  // A strided operand.
  matrix<double> m({2, 3}, 1.0);
  // Elements of the row lie 2 apart, while a is contiguous.
  EXPECT_EQ(lino::dot(m.view().row(0), a), 6.0);
}

TEST(norms, scaled_norms_of_any_size) {
  // Where the plain sum of squares is representable the scaled norm is the
  // plain one bit for bit; far outside it, the plain one overflows to inf or
  // vanishes to 0 while the scaled one scales with the data.
  n_array<double, 1> v{3.1, -4.7, 0.25, 12.0};
  // The second argument is a centre subtracted from each element before squaring, as the (3 - 1)
  // and (-4 - 1) terms of the next test show.
  double plain = std::sqrt(lino::compute_norm2_squared(v, 0.5));
  EXPECT_EQ(lino::compute_scaled_norm2(v, 0.5), plain);
  for (double size : {1e-300, 1e-200, 1e-150, 1e150, 1e200, 1e300}) {
    n_array<double, 1> w(4);
    w = v * size;
    // The centre is scaled along with the data, so dividing the norm by size must give back the
    // plain norm. The tolerance is a little under two double epsilons, relative.
    double scaled = lino::compute_scaled_norm2(w, 0.5 * size);
    EXPECT_NEAR(scaled / size, plain, 4e-16 * plain) << size;
  }
  EXPECT_EQ(std::sqrt(lino::compute_norm2_squared(v * 1e200)), inf);
  // With all deviations zero, scaling by the largest one would compute 0 / 0; the norm must still
  // be 0, as for an empty array.
  EXPECT_EQ(lino::compute_scaled_norm2(n_array<double, 1>{0.0, 0.0}, 0.0), 0.0);
  EXPECT_EQ(lino::compute_scaled_norm2(n_array<double, 1>{}, 0.0), 0.0);
  EXPECT_TRUE(std::isnan(lino::compute_scaled_norm2(n_array<double, 1>{1.0, nan}, 0.0)));
  EXPECT_EQ(lino::compute_scaled_norm2(n_array<double, 1>{1.0, inf}, 0.0), inf);
  // The largest finite deviations: the norm of two of them is sqrt(2) DBL_MAX,
  // itself not representable.
  EXPECT_EQ(lino::compute_scaled_norm2(n_array<double, 1>{DBL_MAX, 0.0}, 0.0), DBL_MAX);
}

TEST(norms, sums_of_squares_and_maxima) {
  n_array<double, 1> v{3, -4};
  EXPECT_EQ(lino::compute_norm2_squared(v), 25.0);
  EXPECT_EQ(lino::compute_norm2(v), 5.0);
  EXPECT_EQ(lino::compute_norm2_squared(v, 1.0), 4.0 + 25.0);
  EXPECT_EQ(lino::compute_norm_inf(v), 4.0);
  n_array<double, 1> empty;
  EXPECT_EQ(lino::compute_norm2_squared(empty), 0.0);
  EXPECT_EQ(lino::compute_norm2(empty), 0.0);
  // A NaN element never wins a maximum.
  n_array<double, 1> with_nan{nan, -2};
  EXPECT_EQ(lino::compute_norm_inf(with_nan), 2.0);
}

TEST(norm1, is_the_largest_column_sum_of_the_symmetric_matrix) {
  // Lower triangle of [[1, -2, 3], [-2, 4, 0], [3, 0, -5]]; the upper
  // triangle holds values that must not be read.
  symmetric_matrix<double> a({3, 3}, 100.0);
  // Storage index is i + 3j, so slots 3, 6 and 7 form the upper triangle and keep 100.
  a.data()[0] = 1;
  a.data()[1] = -2;
  a.data()[2] = 3;
  a.data()[4] = 4;
  a.data()[5] = 0;
  a.data()[8] = -5;
  // Absolute column sums, with the lower triangle mirrored, are 1 + 2 + 3 = 6, 2 + 4 + 0 = 6 and 3
  // + 0 + 5 = 8. The leading 2 by 2 part has 3 and 6.
  EXPECT_EQ(lino::compute_norm1(a), 8.0);
  EXPECT_EQ(lino::compute_norm1(a.view().leading(2)), 6.0);
  EXPECT_EQ(lino::compute_norm1(symmetric_matrix<double>({0, 0})), 0.0);
}

TEST(min_max, empty_values_and_nan) {
  n_array<double, 1> empty;
  // An empty maximum is the lowest finite value and an empty minimum the highest, so a caller can
  // fold further elements into either.
  EXPECT_EQ(naro::max_element(empty), -DBL_MAX);
  EXPECT_EQ(naro::min_element(empty), DBL_MAX);
  // NaN is tried in first and in last position, since a comparison with NaN is false whichever
  // side it is on. An array of nothing but NaN then gives the same result as an empty one.
  n_array<double, 1> a{nan, 3};
  n_array<double, 1> b{3, nan};
  EXPECT_EQ(naro::max_element(a), 3.0);
  EXPECT_EQ(naro::max_element(b), 3.0);
  EXPECT_EQ(naro::min_element(a), 3.0);
  n_array<double, 1> only_nan{nan};
  EXPECT_EQ(naro::max_element(only_nan), -DBL_MAX);
  EXPECT_EQ(naro::max_element(n_array<long, 1>{}), LONG_MIN);
  EXPECT_EQ(naro::min_element(n_array<long, 1>{}), LONG_MAX);
  n_array<long, 1> k{4, -7, 9};
  EXPECT_EQ(naro::max_element(k), 9);
  EXPECT_EQ(naro::min_element(k), -7);
}

TEST(min_max, the_instances_in_use) {
  n_array<double, 1> x{1, -6, 2};
  n_array<double, 1> y{0.5, -1, 7};
  EXPECT_EQ(naro::max_element(abs(x)), 6.0);
  EXPECT_EQ(naro::max_element(abs(-0.5 * x)), 3.0);
  EXPECT_EQ(naro::max_element(abs(x - y)), 5.0);
  EXPECT_EQ(naro::min_element(x), -6.0);
  matrix<double> m({2, 3});
  for (long k = 0; k < 6; ++k) m[k] = k;
  // Row 1 is (1, 3, 5): max of -x over the strided row is -1.
  EXPECT_EQ(naro::max_element(-m.view().row(1)), -1.0);
  // A plain sum of log|x| over a strided vector.
  EXPECT_DOUBLE_EQ(naro::sum_elements(log(abs(m.view().row(1)))), std::log(15.0));
}

TEST(arg_min, keeps_the_first_strictly_smallest) {
  n_array<double, 1> x{3, -1, 1};
  long index = -1;
  double value = DBL_MAX;
  // Index and value are both input and output: value is the bound to beat. The magnitudes are 3,
  // 1, 1, and the tie at index 2 does not replace index 1 because the comparison is strict.
  naro::min_element(abs(x), index, value);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(value, 1.0);
  // Nothing below the caller's initial value: both stay.
  index = -1;
  value = 0.5;
  naro::min_element(abs(x), index, value);
  EXPECT_EQ(index, -1);
  EXPECT_EQ(value, 0.5);
  // NaN never wins.
  n_array<double, 1> with_nan{nan, 2, nan};
  index = -1;
  value = DBL_MAX;
  naro::min_element(with_nan, index, value);
  EXPECT_EQ(index, 1);
}

TEST(all_finite, reads_the_lower_triangle_of_a_symmetric_matrix) {
  symmetric_matrix<double> a({2, 2}, 1.0);
  a.data()[2] = inf; // upper (0, 1)
  EXPECT_TRUE(narpty::all_finite(a));
  a.data()[1] = nan;
  EXPECT_FALSE(narpty::all_finite(a));
  a.data()[1] = -inf;
  EXPECT_FALSE(narpty::all_finite(a));
  // The largest finite double must still count as finite.
  a.data()[1] = DBL_MAX;
  EXPECT_TRUE(narpty::all_finite(a));
  EXPECT_TRUE(narpty::all_finite(n_array<double, 1>{}));
  EXPECT_FALSE(narpty::all_finite(n_array<double, 1>{1, inf}));
}

TEST(compare, orders_by_length_then_by_the_first_difference) {
  n_array<long, 1> a{1, 2};
  n_array<long, 1> b{1, 2, 0};
  n_array<long, 1> c{2};
  n_array<long, 1> d{1, 5};
  // Length is compared before content, so {2} orders below {1, 5} although its first element is
  // larger.
  EXPECT_EQ(compare(a, b), std::strong_ordering::less);
  EXPECT_EQ(compare(b, a), std::strong_ordering::greater);
  EXPECT_EQ(compare(c, d), std::strong_ordering::less);
  EXPECT_EQ(compare(a, d), std::strong_ordering::less);
  EXPECT_EQ(compare(d, a), std::strong_ordering::greater);
  EXPECT_EQ(compare(a, a), std::strong_ordering::equal);
  EXPECT_EQ(compare(n_array<long, 1>{}, n_array<long, 1>{}), std::strong_ordering::equal);
}

TEST(are_equal, needs_equal_lengths_and_elements) {
  n_array<long, 1> a{1, 2};
  n_array<long, 1> b{1, 2};
  n_array<long, 1> c{1, 3};
  EXPECT_TRUE(are_equal(n_array_ref<long const, 1>(a), n_array_ref<long const, 1>(b)));
  EXPECT_FALSE(are_equal(a, c));
  // Different lengths simply compare as unequal; they do not panic as mismatched operands of an
  // expression do.
  EXPECT_FALSE(are_equal(a, n_array<long, 1>{1, 2, 3}));
}

} // namespace
} // namespace telka
