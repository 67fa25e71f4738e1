#include "statistics/t_distributions_composite.hpp"

#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "numeric/solver/solver_error.hpp"
#include "statistics/standard_t_distribution.hpp"

namespace telka::satd {
namespace {

// Columns (weight, location, scale), one per component.
struct mixture_fixture {
  long dof;
  std::vector<double> components;

  t_distributions_composite mixture() const {
    return {dof, {components.data(), 3, static_cast<long>(components.size() / 3)}};
  }
};

// The Cauchy distribution (one degree of freedom) in closed form.
double cauchy_mixture_pdf(std::vector<double> const& c, double x) {
  double sum = 0;
  for (std::size_t j = 0; j < c.size(); j += 3) {
    double z = (x - c[j + 1]) / c[j + 2];
    sum += c[j] / (std::numbers::pi * c[j + 2] * (1 + z * z));
  }
  return sum;
}

double cauchy_mixture_cdf(std::vector<double> const& c, double x) {
  double sum = 0;
  for (std::size_t j = 0; j < c.size(); j += 3) sum += c[j] * (0.5 + std::atan((x - c[j + 1]) / c[j + 2]) / std::numbers::pi);
  return sum;
}

TEST(t_distributions_composite, one_standard_component_is_the_standard_distribution) {
  mixture_fixture f{4, {1, 0, 1}};
  auto mixture = f.mixture();
  standard_t_distribution t(4);
  for (double x : {-3.0, -0.5, 0.0, 1.25, 7.0}) {
    EXPECT_EQ(mixture.pdf(x), t.pdf(x)) << x;
    EXPECT_EQ(mixture.cdf(x), t.cdf(x)) << x;
  }
  // Returned at the start value t_ppf(p) 1 + 0, without iterating (an
  // iteration would stop anywhere within the residual tolerance).
  for (double p : {1e-6, 0.2, 0.5, 0.93}) EXPECT_EQ(mixture.ppf(p), t.ppf(p)) << p;
}

TEST(t_distributions_composite, one_shifted_scaled_component) {
  mixture_fixture f{3, {1, 2, 3}};
  auto mixture = f.mixture();
  standard_t_distribution t(3);
  for (double x : {-10.0, 0.0, 2.0, 4.5}) {
    EXPECT_EQ(mixture.pdf(x), t.pdf((x - 2) / 3) / 3) << x;
    EXPECT_EQ(mixture.cdf(x), t.cdf((x - 2) / 3)) << x;
  }
  for (double p : {0.01, 0.3, 0.5, 0.99}) EXPECT_EQ(mixture.ppf(p), 2 + 3 * t.ppf(p)) << p;
}

TEST(t_distributions_composite, symmetric_pair_has_median_zero) {
  mixture_fixture f{5, {0.5, -1, 1, 0.5, 1, 1}};
  auto mixture = f.mixture();
  EXPECT_EQ(mixture.cdf(0.0), 0.5);
  EXPECT_EQ(mixture.ppf(0.5), 0.0);
  // Symmetry about 0: ppf(1 - p) = -ppf(p), up to the residual tolerance
  // 1e-10 (1 + p) of each quantile divided by the density there.
  for (double p : {0.05, 0.2, 0.4}) {
    double x = mixture.ppf(p);
    EXPECT_NEAR(mixture.ppf(1 - p), -x, 2 * 1e-10 * (2 - p) / mixture.pdf(x)) << p;
  }
}

TEST(t_distributions_composite, matches_the_closed_form_cauchy_mixture) {
  // Three unequal components, far apart: the cdf has flat stretches between
  // them that the safeguard has to cross.
  std::vector<double> c = {0.2, -40, 0.5, 0.5, 0, 2, 0.3, 25, 0.1};
  mixture_fixture f{1, c};
  auto mixture = f.mixture();
  for (double x : {-1e4, -40.0, -13.0, 0.0, 3.0, 24.9, 25.0, 1e6}) {
    EXPECT_NEAR(mixture.pdf(x), cauchy_mixture_pdf(c, x), 1e-14 * cauchy_mixture_pdf(c, x)) << x;
    EXPECT_NEAR(mixture.cdf(x), cauchy_mixture_cdf(c, x), 1e-14) << x;
  }
  for (double p : {1e-12, 1e-4, 0.1, 0.2, 0.21, 0.5, 0.69, 0.7, 0.71, 0.95, 1 - 1e-9}) {
    double x = mixture.ppf(p);
    EXPECT_LT(std::fabs(cauchy_mixture_cdf(c, x) - p), 1e-10 * (1 + p)) << p;
  }
}

TEST(t_distributions_composite, pdf_is_the_derivative_of_cdf) {
  mixture_fixture f{7, {0.25, -1, 0.5, 0.6, 0.5, 1.5, 0.15, 3, 0.2}};
  auto mixture = f.mixture();
  for (double x : {-2.0, -1.0, 0.0, 0.7, 3.1}) {
    double h = 1e-5;
    double difference = (mixture.cdf(x + h) - mixture.cdf(x - h)) / (2 * h);
    EXPECT_NEAR(mixture.pdf(x), difference, 1e-8) << x;
  }
}

TEST(t_distributions_composite, components_of_weight_zero_are_skipped) {
  // (0, 0, 0) is what a prediction writes for a point of weight 0: its terms
  // would be 0 / 0.
  mixture_fixture plain{6, {0.3, -1, 0.5, 0.7, 2, 1.5}};
  mixture_fixture padded{6, {0, 0, 0, 0.3, -1, 0.5, 0, 4, 0, 0.7, 2, 1.5}};
  for (double x : {-2.0, 0.0, 0.4, 3.0}) {
    EXPECT_EQ(padded.mixture().pdf(x), plain.mixture().pdf(x)) << x;
    EXPECT_EQ(padded.mixture().cdf(x), plain.mixture().cdf(x)) << x;
  }
  for (double p : {0.1, 0.5, 0.8}) EXPECT_EQ(padded.mixture().ppf(p), plain.mixture().ppf(p)) << p;
}

TEST(t_distributions_composite, empty_mixture) {
  mixture_fixture f{4, {}};
  auto mixture = f.mixture();
  EXPECT_EQ(mixture.pdf(0.3), 0.0);
  EXPECT_EQ(mixture.cdf(0.3), 0.0);
  EXPECT_THROW(mixture.ppf(0.3), numslv::solver_zero_derivative_error);
}

TEST(t_distributions_composite, quantile_at_zero_or_one_overflows_before_iterating) {
  for (auto const& f : {mixture_fixture{4, {}}, mixture_fixture{4, {1, 0, 1}},
                        mixture_fixture{4, {0.5, -1, 1, 0.5, 1, 1}}}) {
    EXPECT_THROW(f.mixture().ppf(0.0), std::overflow_error) << f.components.size();
    EXPECT_THROW(f.mixture().ppf(1.0), std::overflow_error) << f.components.size();
  }
}

TEST(t_distributions_composite, quantile_fails_where_the_cdf_is_not_finite) {
  // An infinite weight: the start point is +infinity, where the cdf is too.
  double inf = std::numeric_limits<double>::infinity();
  mixture_fixture f{4, {0.5, 0, 1, inf, 1, 1}};
  EXPECT_THROW(f.mixture().ppf(0.7), numslv::solver_undefined_error);
}

TEST(t_distributions_composite, quantile_fails_on_a_vanishing_density) {
  // Two narrow components 2e6 apart: the start point (the weighted mean) lies
  // where the density is below 2^-52.
  mixture_fixture f{30, {0.5, -1e6, 1e-3, 0.5, 1e6, 1e-3}};
  EXPECT_THROW(f.mixture().ppf(0.4), numslv::solver_zero_derivative_error);
}

} // namespace
} // namespace telka::satd
