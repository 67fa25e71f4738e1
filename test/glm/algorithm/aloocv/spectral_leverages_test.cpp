#include "glm/algorithm/aloocv/spectral_leverages.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <random>
#include <vector>

#include "n_array/type/packed_matrix_view.hpp"
#include "testing/dense_matrices.hpp"

namespace telka::glmalo {
namespace {

using testkit::dense;

// Features of a weights over n samples; the free weights first read a row
// of ones (a bias), later free ones random rows.
struct leverage_case {
  long weights, samples;
  std::vector<bool> free;
  double curvature, penalty;
};

// Names the case by its fields, the free weights as a string of 0s and 1s:
// the vector's address would otherwise go into the test's name.
void PrintTo(leverage_case const& c, std::ostream* out) {
  *out << "weights=" << c.weights << " samples=" << c.samples << " free=";
  for (bool f : c.free) *out << (f ? '1' : '0');
  *out << " curvature=" << c.curvature << " penalty=" << c.penalty;
}

class spectral_leverages_form : public ::testing::TestWithParam<leverage_case> {};

dense features_of(leverage_case const& c) {
  std::mt19937_64 rng(static_cast<unsigned>(7 * c.weights + c.samples));
  dense z = testkit::random_dense(rng, c.weights, c.samples, -2.0, 2.0);
  for (long i = 0; i < c.weights; ++i) {
    if (!c.free[static_cast<std::size_t>(i)]) continue;
    for (long s = 0; s < c.samples; ++s) z(i, s) = 1.0;
    break;
  }
  return z;
}

// z_s^T A z_s for the dense A.
double form(dense const& z, long s, dense const& a) {
  double sum = 0.0;
  for (long i = 0; i < z.rows; ++i)
    for (long j = 0; j < z.rows; ++j) sum += z(i, s) * a(i, j) * z(j, s);
  return sum;
}

// H^{-1} of H = c Z Z^T + rho P, by elimination.
dense inverse_hessian(dense const& z, leverage_case const& c, double rho) {
  dense h = testkit::multiply(z, testkit::transpose(z));
  for (double& v : h.v) v *= c.curvature;
  for (long i = 0; i < c.weights; ++i)
    if (!c.free[static_cast<std::size_t>(i)]) h(i, i) += rho;
  return testkit::inverse(h);
}

// The Gram matrix z z^T, summed here sample by sample.
n_array<double, 2> gram_of(n_array_view<double const, 2> z) {
  n_array<double, 2> g(shape<2>{z.rows(), z.rows()}, 0.0);
  for (long j = 0; j < z.rows(); ++j)
    for (long i = 0; i < z.rows(); ++i)
      for (long s = 0; s < z.columns(); ++s) g(i, j) += z(i, s) * z(j, s);
  return g;
}

// The capacity that keeps all of u.
constexpr long whole_u = std::numeric_limits<long>::max();

bool form_from_gram(spectral_leverages& spectrum, n_array_view<double const, 2> z, n_array_view<bool const, 1> free,
                    long capacity = 0) {
  auto g = gram_of(z);
  return form_spectral_leverages(spectrum, z, g.cview(), free, capacity);
}

// The features as the record reads them and the record formed from them.
struct formed_record {
  n_array<double, 2> z;
  spectral_leverages spectrum;
};

formed_record formed(dense const& z, leverage_case const& c, long capacity = 0) {
  formed_record out{n_array<double, 2>(c.weights, c.samples), {}};
  for (long k = 0; k < out.z.size(); ++k) out.z[k] = z.v[static_cast<std::size_t>(k)];
  n_array<bool, 1> free(c.weights);
  for (long i = 0; i < c.weights; ++i) free(i) = c.free[static_cast<std::size_t>(i)];
  EXPECT_TRUE(form_from_gram(out.spectrum, out.z.cview(), free.cview(), capacity));
  return out;
}

spectral_point point_of(leverage_case const& c, double rho) {
  return {.curvature = c.curvature, .shift = rho / c.curvature};
}

// S at rho, and the sums its derivatives read into `sums` (2 x n).
n_array<double, 1> leverages_at(formed_record const& r, leverage_case const& c, double rho, n_array<double, 2>& sums) {
  n_array<double, 1> s(c.samples);
  sums.resize(2, c.samples);
  compute_spectral_leverages(r.spectrum, point_of(c, rho), r.z.cview(), s.view(), sums.view());
  return s;
}

TEST_P(spectral_leverages_form, leverages_equal_the_forms_of_the_inverse_hessian) {
  auto const& c = GetParam();
  dense z = features_of(c);
  auto record = formed(z, c);
  n_array<double, 2> sums;
  auto s = leverages_at(record, c, c.penalty, sums);
  dense inverse = inverse_hessian(z, c, c.penalty);
  for (long i = 0; i < c.samples; ++i) {
    double truth = form(z, i, inverse);
    EXPECT_NEAR(s(i), truth, 1e-10 * std::fabs(truth)) << i;
  }
}

// With two hyperparameters whose dH are delta_j P and d2H epsilon_jl P:
// dS = -z^T H^{-1} dH_j H^{-1} z and d2S = z^T (dH_j H^{-1} dH_l + dH_l H^{-1}
// dH_j - d2H_jl) z under H^{-1} on both sides, formed densely.
TEST_P(spectral_leverages_form, derivatives_equal_the_dense_implicit_forms) {
  auto const& c = GetParam();
  dense z = features_of(c);
  auto record = formed(z, c);
  long q = 2, n = c.samples;
  n_array<double, 1> delta{0.7, -1.3};
  n_array<double, 1> epsilon{0.4, -0.25, 1.1};
  n_array<double, 3> ds(shape<3>{1, q, n}), d2s(shape<3>{1, 3, n});
  n_array<double, 2> sums;
  leverages_at(record, c, c.penalty, sums);
  compute_spectral_leverage_derivatives(sums.cview(), delta.cview(), epsilon.cview(), ds.view(), d2s.view());
  dense inverse = inverse_hessian(z, c, c.penalty);
  dense projection(c.weights, c.weights);
  for (long i = 0; i < c.weights; ++i) projection(i, i) = c.free[static_cast<std::size_t>(i)] ? 0.0 : 1.0;
  dense once = testkit::multiply(inverse, testkit::multiply(projection, inverse));
  dense twice = testkit::multiply(once, testkit::multiply(projection, inverse));
  for (long i = 0; i < n; ++i) {
    double g1 = form(z, i, once), g2 = form(z, i, twice);
    for (long j = 0; j < q; ++j) {
      double truth = -delta(j) * g1;
      EXPECT_NEAR(ds(0, j, i), truth, 1e-10 * std::fabs(truth) + 1e-300) << i << " " << j;
      for (long l = j; l < q; ++l) {
        long jl = lint::pair_index(q, j, l);
        double second = 2.0 * delta(j) * delta(l) * g2 - epsilon(jl) * g1;
        EXPECT_NEAR(d2s(0, jl, i), second,
                    1e-10 * (std::fabs(2.0 * delta(j) * delta(l) * g2) + std::fabs(epsilon(jl) * g1)))
            << i << " " << j << " " << l;
      }
    }
  }
}

// The derivative in rho itself (delta = 1, epsilon = 0) against central
// differences of the leverages at rho +- h.
TEST_P(spectral_leverages_form, rho_derivative_matches_central_differences) {
  auto const& c = GetParam();
  dense z = features_of(c);
  auto record = formed(z, c);
  long n = c.samples;
  n_array<double, 1> delta{1.0}, epsilon{0.0};
  n_array<double, 3> ds(shape<3>{1, 1, n}), d2s(shape<3>{1, 1, n});
  double h = 1e-4 * c.penalty;
  n_array<double, 2> sums, unused;
  auto up = leverages_at(record, c, c.penalty + h, unused);
  auto down = leverages_at(record, c, c.penalty - h, unused);
  auto mid = leverages_at(record, c, c.penalty, sums);
  compute_spectral_leverage_derivatives(sums.cview(), delta.cview(), epsilon.cview(), ds.view(), d2s.view());
  for (long i = 0; i < n; ++i) {
    double first = (up(i) - down(i)) / (2.0 * h);
    double second = (up(i) - 2.0 * mid(i) + down(i)) / (h * h);
    EXPECT_NEAR(ds(0, 0, i), first, 1e-6 * std::fabs(first) + 1e-12) << i;
    EXPECT_NEAR(d2s(0, 0, i), second, 1e-3 * std::fabs(second) + 1e-8) << i;
  }
}

// The leverages and sums of two records of the same features, bit for bit.
void expect_same_bits(formed_record const& first, formed_record const& second, leverage_case const& c) {
  n_array<double, 2> first_sums, second_sums;
  auto s1 = leverages_at(first, c, c.penalty, first_sums);
  auto s2 = leverages_at(second, c, c.penalty, second_sums);
  for (long i = 0; i < c.samples; ++i) {
    ASSERT_EQ(s1(i), s2(i)) << i;
    ASSERT_EQ(first_sums(0, i), second_sums(0, i)) << i;
    ASSERT_EQ(first_sums(1, i), second_sums(1, i)) << i;
  }
}

// A record that keeps u whole answers with the same bits as one that forms
// it by blocks at each evaluation.
TEST_P(spectral_leverages_form, kept_rotated_features_give_the_same_bits) {
  auto const& c = GetParam();
  dense z = features_of(c);
  auto blocks = formed(z, c);
  auto kept = formed(z, c, whole_u);
  long penalized = blocks.spectrum.eigenvalues.extent();
  EXPECT_EQ(blocks.spectrum.rotated_features.size(), 0);
  EXPECT_EQ(kept.spectrum.rotated_features.size(), penalized * c.samples);
  expect_same_bits(kept, blocks, c);
}

// A record that keeps the columns of u of the first samples only, as many
// whole groups of sixteen as its capacity holds, answers with the same bits
// as one that forms all of u by blocks.
TEST_P(spectral_leverages_form, kept_first_samples_give_the_same_bits) {
  auto const& c = GetParam();
  dense z = features_of(c);
  auto blocks = formed(z, c);
  long penalized = blocks.spectrum.eigenvalues.extent();
  // Two groups and a part of a third: 32 samples when there are more.
  long capacity = penalized * 40 + 1;
  auto part = formed(z, c, capacity);
  long expected = c.samples <= 40 ? c.samples : 32;
  EXPECT_EQ(part.spectrum.rotated_features.size(), penalized * expected);
  if (penalized > 0) {
    EXPECT_EQ(part.spectrum.rotated_features.columns(), expected);
  }
  expect_same_bits(part, blocks, c);
}

// Each sample's leverage and sums are those of its own left-to-right sums
// over the eigenvalues, to the bit, whether it falls in a group of samples
// reduced together or among those left over after the groups.
TEST_P(spectral_leverages_form, every_sample_has_the_bits_of_its_own_sums) {
  auto const& c = GetParam();
  dense z = features_of(c);
  auto kept = formed(z, c, whole_u);
  n_array<double, 2> sums;
  auto s = leverages_at(kept, c, c.penalty, sums);
  auto const& u = kept.spectrum.rotated_features;
  auto const& d = kept.spectrum.eigenvalues;
  double shift = point_of(c, c.penalty).shift, k = c.curvature;
  for (long i = 0; i < c.samples; ++i) {
    double sum = kept.spectrum.free_leverages(i), g1 = 0.0, g2 = 0.0;
    for (long e = 0; e < d.extent(); ++e) {
      double r = 1.0 / (d(e) + shift);
      double term = u(e, i) * u(e, i) * r;
      sum += term;
      g1 += term * r;
      g2 += term * r * r;
    }
    ASSERT_EQ(s(i), sum / k) << i;
    ASSERT_EQ(sums(0, i), g1 / (k * k)) << i;
    ASSERT_EQ(sums(1, i), g2 / (k * k * k)) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    regions, spectral_leverages_form,
    ::testing::Values(leverage_case{1, 6, {false}, 2.0, 0.8},                            // a = 1, no bias
                      leverage_case{1, 6, {true}, 2.0, 0.8},                             // the bias alone
                      leverage_case{4, 12, {false, false, false, false}, 2.0, 0.3},      // a few, no bias
                      leverage_case{4, 12, {false, true, false, false}, 2.0, 0.3},       // a few with a bias
                      leverage_case{5, 12, {true, false, true, false, false}, 1.0, 1.7}, // two free weights
                      leverage_case{7, 8, {false, false, false, true, false, false, false}, 2.0, 0.05}, // a = n - 1
                      leverage_case{8, 8, {false, false, false, false, false, false, false, true}, 2.0, 0.5},
                      // More samples than one block of u holds (2^19 doubles
                      // over three penalized rows), the last block partial.
                      leverage_case{4, 200003, {false, true, false, false}, 2.0, 0.3}));

// How much of u a region keeps: all of it for small features; otherwise
// what fits beside the widest copy within one copy of every feature row, in
// whole groups of sixteen samples.
TEST(spectral_leverages, kept_rotated_features_fit_beside_the_widest_copy) {
  struct capacity_case {
    long features, samples, copied, capacity;
  };
  for (auto const& c : {capacity_case{50, 1000, 50, whole_u},             // 5e4 doubles: small
                        capacity_case{51, 100000, 1, 50 * 100000L},       // one row copied
                        capacity_case{51, 100000, 30, 21 * 100000L},
                        capacity_case{51, 100000, 51, 0},                 // every row copied
                        capacity_case{51, 100000, 60, 0}}) {              // a classification's copy
    EXPECT_EQ(rotated_feature_capacity(c.features, c.samples, c.copied), c.capacity) << c.copied;
  }
  struct kept_case {
    long rows, samples, capacity, kept;
  };
  for (auto const& c : {kept_case{0, 100, whole_u, 0}, kept_case{3, 100, whole_u, 100}, kept_case{3, 100, 300, 100},
                        kept_case{3, 100, 299, 96}, kept_case{3, 100, 47, 0}, kept_case{3, 100, 48, 16},
                        kept_case{29, 100000, 21 * 100000L, 72400}}) {
    EXPECT_EQ(kept_rotated_samples(c.rows, c.samples, c.capacity), c.kept) << c.rows << " " << c.capacity;
  }
}

TEST(spectral_leverages, dependent_free_features_leave_the_record_unusable) {
  n_array<double, 2> z(3, 5);
  for (long s = 0; s < 5; ++s) {
    z(0, s) = 1.0;
    z(1, s) = 0.5 * s;
    z(2, s) = 2.0; // a second constant row, free too
  }
  n_array<bool, 1> free{true, false, true};
  spectral_leverages spectrum;
  EXPECT_FALSE(form_from_gram(spectrum, z.cview(), free.cview()));
}

// A penalized feature far from centred beside a bias keeps a small part of
// its norm once the bias is taken out of it: below 2^-10 of it the Gram
// matrix leaves too few digits there, and the record is refused; at a
// larger part it is formed.
TEST(spectral_leverages, a_feature_the_free_ones_nearly_span_leaves_the_record_unusable) {
  struct offset_case {
    double offset;
    bool usable;
  };
  // The spread +-1 around the offset keeps 1 / (1 + offset^2) of the norm.
  for (auto [offset, usable] : {offset_case{4.0, true}, offset_case{40.0, false}}) {
    n_array<double, 2> z(2, 6);
    for (long s = 0; s < 6; ++s) {
      z(0, s) = 1.0;
      z(1, s) = offset + (s % 2 == 0 ? 1.0 : -1.0);
    }
    n_array<bool, 1> free{true, false};
    spectral_leverages spectrum;
    EXPECT_EQ(form_from_gram(spectrum, z.cview(), free.cview()), usable) << offset;
  }
}

} // namespace
} // namespace telka::glmalo
