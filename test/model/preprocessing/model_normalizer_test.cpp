/*
 * Checks how training data is normalized: feature columns are centred and scaled, a bias column
 * can be appended, and targets are scaled or turned into class indexes or signs. A normalizer
 * derives its statistics from the data passed at construction, and its transform methods later
 * apply them to a matrix or vector using a scoped allocator from the caller. Expected values come
 * from numpy, from small hand-worked targets, or from column-by-column reference calls whose
 * results must match exactly. The regression tests mostly share one small data set, built by two
 * helper functions.
 */
#include <cfloat>
#include <cmath>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "model/preprocessing/classification_model_normalizer.hpp"
#include "model/preprocessing/feature_normalization.hpp"
#include "model/preprocessing/regression_model_normalizer.hpp"
#include "n_array/expression/reduction.hpp"
#include "n_array/n_array.hpp"

namespace telka::mdlpre {
namespace {

// Five samples of three features, the second constant.
n_array<double, 2> features() {
  // Multiples of 1/4, so the column sums 7.25, 10 and 2 are exact and give the means 1.45, 2 and
  // 0.4.
  double rows[5][3] = {{1.5, 2.0, -0.5}, {0.25, 2.0, 3.0}, {-1.0, 2.0, 0.75}, {4.0, 2.0, -2.25}, {2.5, 2.0, 1.0}};
  n_array<double, 2> X(5, 3);
  for (long i = 0; i < 5; ++i)
    for (long j = 0; j < 3; ++j) X(i, j) = rows[i][j];
  return X;
}

// One target for each row of features(); they sum to 4.25, so their mean is 0.85.
n_array<double, 1> targets() { return {0.5, -1.25, 3.0, 2.0, 0.0}; }

// An absolute bound of very few rounding steps: doubles between 2 and 4 lie 4.4e-16 apart, so a
// scale near 3.88 may be off by two steps, and one near 5.06, where the step is 8.9e-16, by just
// one.
constexpr double tolerance = 1e-15;

TEST(regression_model_normalizer, centres_and_scales_like_numpy) {
  auto X = features();
  auto y = targets();
  // The first and fourth flags act on the target, the second and fifth centre and rescale the
  // features, and the third appends the bias column.
  regression_model_normalizer_options options{true, true, true, true, true};
  regression_model_normalizer normalizer(options, X.cview(), y.cview());
  // Three data columns plus the bias, which takes the last index, 3.
  ASSERT_EQ(normalizer.num_features(), 4);
  EXPECT_TRUE(normalizer.with_bias());
  // numpy: X.mean(axis=0); np.linalg.norm(X - mean, axis=0) with 0 -> 1;
  // the bias column has mean 0 and scale sqrt(5).
  double means[] = {1.45, 2.0, 0.4, 0.0};
  double scales[] = {3.8794329482541645, 1.0, 3.882653731663435, std::sqrt(5.0)};
  for (long j = 0; j < 4; ++j) {
    EXPECT_NEAR(normalizer.feature_mean_vector()(j), means[j], tolerance) << j;
    EXPECT_NEAR(normalizer.feature_rescale_vector()(j), scales[j], tolerance) << j;
  }
  // numpy: y.mean(), np.linalg.norm(y - y.mean()).
  EXPECT_NEAR(normalizer.target_mean(), 0.85, tolerance);
  EXPECT_NEAR(normalizer.target_rescale(), 3.3466401061363023, tolerance);

  auto scope = make_scoped_allocator();
  auto Xt = normalizer.transform_feature_matrix(scope, X.cview());
  ASSERT_EQ(Xt.rows(), 5);
  ASSERT_EQ(Xt.columns(), 4);
  // The transformed matrix must start on a 64-byte boundary.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(Xt.data()) % 64, 0u);
  // numpy: ((X - mean) / scale) column by column.
  double transformed[] = {0.012888481555661689, -0.30932355733588024, -0.6315355962274222, 0.6573125593387454,
                          0.2706581126688952,   0.0, 0.0, 0.0, 0.0, 0.0,
                          -0.23180022278587675, 0.6696450880480884, 0.09014453108339651, -0.6825228782028593,
                          0.15453348185725116};
  // The flat read relies on columns stored one after another without padding: entry k is row k % 5
  // of column k / 5, so k = 7 is row 2 of the constant column. The bias column starts at 15 and is
  // checked separately below.
  for (long k = 0; k < 15; ++k) EXPECT_NEAR(Xt.data()[k], transformed[k], tolerance) << k;
  double bias_norm = 0.0;
  for (long i = 0; i < 5; ++i) {
    EXPECT_NEAR(Xt(i, 3), 0.4472135954999579, tolerance);
    bias_norm += Xt(i, 3) * Xt(i, 3);
  }
  // Five entries of 1/sqrt(5) have squares that sum to 1, so the bias column has the same unit
  // norm as a rescaled feature column.
  EXPECT_NEAR(bias_norm, 1.0, tolerance);
  // numpy: (y - y.mean()) / np.linalg.norm(y - y.mean()).
  auto yt = normalizer.transform_target_vector(scope, y.cview());
  double expected_y[] = {-0.10458250331675943, -0.6274950199005567, 0.6424353775172366, 0.3436282251836381,
                         -0.2539860794835586};
  for (long i = 0; i < 5; ++i) EXPECT_NEAR(yt(i), expected_y[i], tolerance);
}

// Undoes the transform with the published statistics: multiply by the scale, then add the mean.
// The constant column survives because its scale is 1 rather than 0: its entries become 0, and 0 *
// 1 + 2 gives back 2. The bias is off here, so the columns match those of X.
TEST(regression_model_normalizer, inverse_transform_recovers_the_data) {
  auto X = features();
  auto y = targets();
  regression_model_normalizer normalizer({true, true, false, true, true}, X.cview(), y.cview());
  auto scope = make_scoped_allocator();
  auto Xt = normalizer.transform_feature_matrix(scope, X.cview());
  auto yt = normalizer.transform_target_vector(scope, y.cview());
  auto mean = normalizer.feature_mean_vector();
  auto scale = normalizer.feature_rescale_vector();
  for (long j = 0; j < 3; ++j)
    for (long i = 0; i < 5; ++i) EXPECT_NEAR(Xt(i, j) * scale(j) + mean(j), X(i, j), 1e-15);
  for (long i = 0; i < 5; ++i)
    EXPECT_NEAR(yt(i) * normalizer.target_rescale() + normalizer.target_mean(), y[i], 1e-15);
}

// With a mean of 0 the constant column no longer has a zero norm: five entries of 2 give sqrt(20),
// about 4.47, so the replacement by 1 does not apply to it.
TEST(regression_model_normalizer, without_centring_the_scales_are_the_raw_norms) {
  auto X = features();
  auto y = targets();
  regression_model_normalizer normalizer({false, false, false, false, true}, X.cview(), y.cview());
  EXPECT_EQ(normalizer.num_features(), 3);
  // numpy: np.linalg.norm(X, axis=0).
  double norms[] = {5.055937104039171, 4.47213595499958, 3.984344362627307};
  for (long j = 0; j < 3; ++j) {
    EXPECT_EQ(normalizer.feature_mean_vector()(j), 0.0);
    EXPECT_NEAR(normalizer.feature_rescale_vector()(j), norms[j], tolerance);
  }
  // With both target flags off, the mean and scale are the neutral 0 and 1.
  EXPECT_EQ(normalizer.target_mean(), 0.0);
  EXPECT_EQ(normalizer.target_rescale(), 1.0);
}

// Subtracting 0 and dividing by 1 is exact, so the data columns are compared with EXPECT_EQ. The
// bias keeps its scale of sqrt(n) even though feature rescaling is off.
TEST(regression_model_normalizer, bias_without_feature_normalization) {
  auto X = features();
  auto y = targets();
  regression_model_normalizer normalizer({false, false, true, false, false}, X.cview(), y.cview());
  auto scope = make_scoped_allocator();
  auto Xt = normalizer.transform_feature_matrix(scope, X.cview());
  for (long j = 0; j < 3; ++j) {
    EXPECT_EQ(normalizer.feature_mean_vector()(j), 0.0);
    EXPECT_EQ(normalizer.feature_rescale_vector()(j), 1.0);
    for (long i = 0; i < 5; ++i) EXPECT_EQ(Xt(i, j), X(i, j));
  }
  EXPECT_EQ(normalizer.feature_rescale_vector()(3), std::sqrt(5.0));
  for (long i = 0; i < 5; ++i) EXPECT_EQ(Xt(i, 3), 1.0 / std::sqrt(5.0));
}

TEST(regression_model_normalizer, worked_target_example) {
  // No feature columns are needed to test the target, but the row count must still equal the
  // number of targets.
  n_array<double, 2> X(3, 0);
  n_array<double, 1> y{1.0, 2.0, 3.0};
  regression_model_normalizer normalizer({true, false, false, true, false}, X.cview(), y.cview());
  EXPECT_EQ(normalizer.target_mean(), 2.0);
  // The deviations from the mean 2 are -1, 0 and 1, whose squares sum to 2.
  EXPECT_DOUBLE_EQ(normalizer.target_rescale(), std::sqrt(2.0));
  auto scope = make_scoped_allocator();
  auto yt = normalizer.transform_target_vector(scope, y.cview());
  EXPECT_DOUBLE_EQ(yt(0), -1.0 / std::sqrt(2.0));
  EXPECT_EQ(yt(1), 0.0);
  EXPECT_DOUBLE_EQ(yt(2), 1.0 / std::sqrt(2.0));
}

// All deviations are 0, so the norm is 0 and 1 is stored instead; otherwise the transform would
// divide 0 by 0.
TEST(regression_model_normalizer, constant_targets_keep_scale_one) {
  n_array<double, 2> X(2, 0);
  n_array<double, 1> y{4.0, 4.0};
  regression_model_normalizer normalizer({true, false, false, true, false}, X.cview(), y.cview());
  EXPECT_EQ(normalizer.target_rescale(), 1.0);
}

// A default-constructed normalizer has no features and a neutral target scale, and can be assigned
// to later. Means and scales must travel with both move assignment and move construction.
TEST(regression_model_normalizer, default_constructed_and_moved) {
  regression_model_normalizer empty;
  EXPECT_EQ(empty.num_features(), 0);
  EXPECT_EQ(empty.target_rescale(), 1.0);
  auto X = features();
  auto y = targets();
  regression_model_normalizer built({true, true, true, false, true}, X.cview(), y.cview());
  empty = std::move(built);
  EXPECT_EQ(empty.num_features(), 4);
  EXPECT_NEAR(empty.feature_mean_vector()(0), 1.45, tolerance);
  regression_model_normalizer moved(std::move(empty));
  EXPECT_EQ(moved.feature_rescale_vector().extent(), 4);
}

TEST(model_normalizer, zero_samples_or_mismatched_targets_fail) {
  n_array<double, 2> X(0, 2);
  // The explicit shape makes an empty vector; a braced list of numbers would be taken as its
  // elements.
  n_array<double, 1> y(shape<1>{0});
  EXPECT_THROW(regression_model_normalizer({true, true, true, true, true}, X.cview(), y.cview()),
               std::invalid_argument);
  EXPECT_THROW(classification_model_normalizer({true, true, true, 0, false}, X.cview(), y.cview()),
               std::invalid_argument);
  auto X5 = features();
  n_array<double, 1> y4{1.0, 2.0, 3.0, 4.0};
  // Five rows against four targets are refused even with default options.
  EXPECT_THROW(regression_model_normalizer({}, X5.cview(), y4.cview()), std::invalid_argument);
}

// The distinct labels are kept in ascending order, and a target becomes the position of its label:
// -1 gives 0, 2.5 gives 1 and 7 gives 2.
TEST(classification_model_normalizer, labels_become_class_indexes) {
  n_array<double, 2> X(4, 1);
  X = 1.0;
  n_array<double, 1> y{2.5, -1.0, 2.5, 7.0};
  // A class count of 0 means that the count is taken from the labels found.
  classification_model_normalizer normalizer({false, false, false, 0, false}, X.cview(), y.cview());
  EXPECT_EQ(normalizer.num_classes(), 3);
  EXPECT_EQ(std::vector<double>(normalizer.labels().begin(), normalizer.labels().end()),
            (std::vector<double>{-1.0, 2.5, 7.0}));
  EXPECT_EQ(normalizer.target_mean(), 0.0);
  EXPECT_EQ(normalizer.target_rescale(), 1.0);
  auto scope = make_scoped_allocator();
  auto t = normalizer.transform_target_vector(scope, y.cview());
  double expected[] = {1.0, 0.0, 1.0, 2.0};
  for (long i = 0; i < 4; ++i) EXPECT_EQ(t(i), expected[i]);

  // The last flag asks for signs instead of indexes: 2.5 and 7 both become 1 and -1 stays -1, so
  // three labels fold into two values.
  classification_model_normalizer signs({false, false, false, 0, true}, X.cview(), y.cview());
  auto s = signs.transform_target_vector(scope, y.cview());
  double expected_signs[] = {1.0, -1.0, 1.0, 1.0};
  for (long i = 0; i < 4; ++i) EXPECT_EQ(s(i), expected_signs[i]);
}

// 0.0 and -0.0 compare equal although their bits differ, so they must not be counted as two
// classes.
TEST(classification_model_normalizer, signed_zeros_are_one_label) {
  n_array<double, 2> X(3, 0);
  n_array<double, 1> y{0.0, -0.0, 1.0};
  classification_model_normalizer normalizer({false, false, false, 0, false}, X.cview(), y.cview());
  EXPECT_EQ(normalizer.num_classes(), 2);
}

TEST(classification_model_normalizer, class_count_checks) {
  n_array<double, 2> X(3, 0);
  n_array<double, 1> y{0.0, 1.0, 2.0};
  // Three distinct labels do not fit in two requested classes.
  EXPECT_THROW(classification_model_normalizer({false, false, false, 2, false}, X.cview(), y.cview()),
               invalid_target_error);
  // A requested count above the number of labels seen is accepted: num_classes() reports the
  // request, while labels() holds just the three found. Code must not assume that the two agree.
  classification_model_normalizer more({false, false, false, 5, false}, X.cview(), y.cview());
  EXPECT_EQ(more.num_classes(), 5);
  EXPECT_EQ(more.labels().size(), 3u);
  // NaN has no place in an ordering of labels, and infinities of either sign are refused as well.
  for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
    n_array<double, 1> z{0.0, bad, 1.0};
    EXPECT_THROW(classification_model_normalizer({false, false, false, 0, false}, X.cview(), z.cview()),
                 invalid_target_error);
  }
  // The check above already establishes that this call throws; here the error is caught through
  // its standard base class to read its message.
  try {
    classification_model_normalizer({false, false, false, 2, false}, X.cview(), y.cview());
  } catch (std::exception const& e) {
    EXPECT_STREQ(e.what(), "invalid_target_error");
  }
}

TEST(classification_model_normalizer, features_are_normalized_like_regression) {
  auto X = features();
  n_array<double, 1> y{0.0, 1.0, 0.0, 1.0, 1.0};
  classification_model_normalizer c({true, true, true, 0, false}, X.cview(), y.cview());
  // The two option lists order their flags differently: the first three here for classification
  // match the second, third and fifth for regression. The regression target flags are off, and the
  // statistics must agree exactly, bias column included.
  regression_model_normalizer r({false, true, true, false, true}, X.cview(), y.cview());
  ASSERT_EQ(c.num_features(), r.num_features());
  for (long j = 0; j < 4; ++j) {
    EXPECT_EQ(c.feature_mean_vector()(j), r.feature_mean_vector()(j));
    EXPECT_EQ(c.feature_rescale_vector()(j), r.feature_rescale_vector()(j));
  }
  classification_model_normalizer empty;
  empty = std::move(c);
  EXPECT_EQ(empty.num_classes(), 2);
}

// Every column's mean and scale are, to the bit, the compensated sum of the
// column over n and its norm about that mean as compute_scaled_norm2 forms
// it, whatever the column's neighbours: the columns are taken a few at a
// time, and each kind of column sits at every position of such a group and
// in the columns left over. Taken in the pass that also transforms the
// features, the statistics are the same, and every transformed entry is
// normalized_feature_value's of them.
TEST(feature_statistics, each_column_as_its_own_mean_and_scaled_norm) {
  constexpr long n = 7;
  // 2^-1023 is half the smallest normal double, hence itself subnormal but still exact.
  double const nan = std::nan(""), inf = INFINITY, tiny = std::ldexp(1.0, -1023);
  // Kinds of column: ordinary values on a large offset (centring cancels),
  // constant, one NaN, one infinity, values near the largest double, values
  // near the smallest normal one (a scale of 2^-1023 or so), subnormal ones,
  // a single nonzero entry, and one large entry among tiny ones on either
  // side of zero (the largest deviation below the values or above them:
  // scaled by the other side's, the squares would overflow), and large
  // terms that cancel around small ones (the sum's compensation, of either
  // the running sum or the term, carries all of the small ones).
  std::vector<std::vector<double>> kinds = {
      {1e6 + 0.1, 1e6 - 0.3, 1e6 + 0.7, 1e6, 1e6 + 1.9, 1e6 - 2.2, 1e6 + 0.05},
      {2.5, 2.5, 2.5, 2.5, 2.5, 2.5, 2.5},
      {1.0, nan, 3.0, -1.0, 0.5, 2.0, 0.25},
      {1.0, 2.0, -inf, 4.0, 0.5, 2.0, 0.25},
      {1e308, -1.7e308, 1.2e308, 0.0, 9e307, -3e307, 1.6e308},
      {3 * tiny, -tiny, 5 * tiny, 1.5 * tiny, 0.0, -7 * tiny, tiny},
      {4e-322, -1e-323, 2e-321, 0.0, 5e-324, -3e-322, 1e-320},
      {0.0, 0.0, 0.0, -3.75, 0.0, 0.0, 0.0},
      {1e-10, -1e300, 0.0, 1e-12, -2e299, 0.0, 3e-11},
      {-1e-10, 1e300, 0.0, -1e-12, 2e299, 0.0, -3e-11},
      {1e16, 1.0, -1e16, 3.5, 1e-5, 7e15, -7e15},
  };
  long count = static_cast<long>(kinds.size());
  // NaN never equals itself, so two NaNs are accepted as a match explicitly.
  auto same = [](double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; };
  for (bool transform : {false, true})
    for (long p = 1; p <= 3 * count + 3; ++p)
      for (long shift = 0; shift < count; ++shift)
        for (int flags = 0; flags < 4; ++flags) {
          // The two low bits of flags run through the four combinations of centring and rescaling.
          bool center = (flags & 1) != 0, rescale = (flags & 2) != 0;
          n_array<double, 2> X(n, p);
          // Shifting rotates the kinds across the columns: with 11 kinds, column 3 at shift 9 gets
          // kind 12 % 11 = 1, the constant one.
          for (long j = 0; j < p; ++j)
            for (long i = 0; i < n; ++i) X(i, j) = kinds[static_cast<std::size_t>((j + shift) % count)][i];
          // Both start empty; the call under test gives them p + 1 entries, the last for the bias.
          // The extent is asserted before they are indexed.
          n_array<double, 1> means, scales;
          n_array<double, 2> out(n, p + 1);
          if (transform) compute_normalized_features(X.cview(), center, rescale, true, means, scales, out.view());
          else compute_feature_statistics(X.cview(), center, rescale, true, means, scales);
          ASSERT_EQ(means.extent(), p + 1);
          for (long j = 0; j < p; ++j) {
            auto column = X.cview().column(j);
            double mean = center ? naro::stable_sum_elements(column) / static_cast<double>(n) : 0.0;
            double scale = rescale ? lino::compute_scaled_norm2(column, mean) : 1.0;
            // The reference applies the same zero rule: the constant column, once centred, has
            // norm 0 and gets scale 1.
            if (scale == 0.0) scale = 1.0;
            EXPECT_TRUE(same(means(j), mean)) << "p " << p << " column " << j << " flags " << flags;
            EXPECT_TRUE(same(scales(j), scale))
                << "p " << p << " column " << j << " flags " << flags << ": " << scales(j) << " " << scale;
            // Without the transform nothing has been written to out, so the loop condition skips
            // its entries.
            for (long i = 0; transform && i < n; ++i)
              EXPECT_TRUE(same(out(i, j), normalized_feature_value(X(i, j), mean, scale)))
                  << "p " << p << " entry " << i << ", " << j << " flags " << flags;
          }
          // The bias statistics do not depend on the flags: mean 0 and scale sqrt(7) in all four
          // combinations.
          EXPECT_EQ(means(p), 0.0);
          EXPECT_EQ(scales(p), std::sqrt(static_cast<double>(n)));
          for (long i = 0; transform && i < n; ++i)
            EXPECT_EQ(out(i, p), normalized_bias_value(std::sqrt(static_cast<double>(n))));
        }
}

// The transform writes each entry as normalized_feature_value forms it, to
// the bit, for row counts that fill the vector lanes and for those with
// rows left over.
TEST(feature_statistics, transform_writes_each_normalized_value) {
  // With four doubles to a vector, for example, 4 and 8 leave no rows over, 5 leaves one, 11
  // leaves three, and 1 and 3 never fill a vector.
  for (long n : {1L, 3L, 4L, 5L, 8L, 11L}) {
    n_array<double, 2> X(n, 3);
    for (long j = 0; j < 3; ++j)
      for (long i = 0; i < n; ++i) X(i, j) = std::sin(1.0 + 3.0 * static_cast<double>(i) + 7.0 * static_cast<double>(j)) * 1e3;
    // These statistics are made up rather than derived from X, since the transform just applies
    // what it is given. Values such as 0.7 have no exact double, so a different order of
    // operations, or multiplying by a rounded reciprocal, could show in the last bit.
    n_array<double, 1> means{0.1, -2.0 / 3.0, 7.0}, scales{3.0, 0.7, 1e-3};
    n_array<double, 2> out(n, 3);
    // No bias is requested, so out has as many columns as X.
    apply_feature_transform(X.cview(), means.cview(), scales.cview(), false, out.view());
    for (long j = 0; j < 3; ++j)
      for (long i = 0; i < n; ++i)
        EXPECT_EQ(out(i, j), normalized_feature_value(X(i, j), means(j), scales(j))) << n << " " << i << " " << j;
  }
}

} // namespace
} // namespace telka::mdlpre
