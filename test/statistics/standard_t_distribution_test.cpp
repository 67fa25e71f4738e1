/*
 * Compares the density, distribution function and quantile of Student's t with elementary formulas
 * for one and two degrees of freedom, then checks which exception type and message text bad
 * arguments produce. The closed forms are passed as plain function pointers, so one loop serves
 * both cases.
 */
#include "statistics/standard_t_distribution.hpp"

#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace telka::satd {
namespace {

using ::testing::HasSubstr;

// Closed forms: one degree of freedom is the Cauchy distribution; with two,
// cdf(x) = 1/2 + x / (2 sqrt(2 + x^2)).
struct closed_form {
  long dof;
  double (*pdf)(double);
  double (*cdf)(double);
  double (*ppf)(double);
};

double cauchy_pdf(double x) { return 1 / (std::numbers::pi * (1 + x * x)); }
double cauchy_cdf(double x) { return 0.5 + std::atan(x) / std::numbers::pi; }
// tan(pi (p - 1/2)) written as -cot(pi p), which keeps its accuracy for small p.
double cauchy_ppf(double p) { return -1 / std::tan(std::numbers::pi * p); }
double t2_pdf(double x) { return std::pow(2 + x * x, -1.5); }
double t2_cdf(double x) { return 0.5 + x / (2 * std::sqrt(2 + x * x)); }
// Solves the cdf above for x: p = 0.9 gives 0.8 / sqrt(0.18), about 1.886, and the cdf there is
// 0.9 again.
double t2_ppf(double p) { return (2 * p - 1) / std::sqrt(2 * p * (1 - p)); }

TEST(standard_t_distribution, matches_closed_forms) {
  for (auto const& c : {closed_form{1, cauchy_pdf, cauchy_cdf, cauchy_ppf}, closed_form{2, t2_pdf, t2_cdf, t2_ppf}}) {
    standard_t_distribution t(c.dof);
    for (double x : {-30.0, -2.5, -1.0, -0.1, 0.0, 0.3, 1.0, 4.0, 1e3}) {
      // The tolerance scales with the expected value, so the tiny densities far out in the tails
      // are checked to the same relative accuracy as the centre.
      EXPECT_NEAR(t.pdf(x), c.pdf(x), 1e-14 * c.pdf(x)) << c.dof << " " << x;
      EXPECT_NEAR(t.cdf(x), c.cdf(x), 1e-13 * c.cdf(x)) << c.dof << " " << x;
    }
    for (double p : {1e-9, 0.01, 0.25, 0.6, 0.9, 0.999}) {
      // The added 1 keeps the tolerance usable for quantiles near 0, while large ones, about
      // -3.2e8 for the Cauchy case at p = 1e-9, are held to a relative error.
      EXPECT_NEAR(t.ppf(p), c.ppf(p), 1e-12 * (1 + std::fabs(c.ppf(p)))) << c.dof << " " << p;
    }
    EXPECT_EQ(t.ppf(0.5), 0.0);
  }
}

TEST(standard_t_distribution, raises_the_library_errors) {
  // The flag tells which of the two exception types is expected. They are unrelated in the
  // standard hierarchy, so the order of the handlers does not matter, and another type escapes and
  // fails the test.
  auto has = [](auto&& call, char const* text, bool overflow) {
    try {
      call();
      ADD_FAILURE() << "no exception for " << text;
    } catch (std::overflow_error const& e) {
      EXPECT_TRUE(overflow) << e.what();
      EXPECT_THAT(e.what(), HasSubstr(text));
    } catch (std::domain_error const& e) {
      EXPECT_FALSE(overflow) << e.what();
      EXPECT_THAT(e.what(), HasSubstr(text));
    }
  };
  double nan = std::numeric_limits<double>::quiet_NaN();
  has([] { return standard_t_distribution(0).pdf(1.0); }, "Degrees of freedom argument is 0, but must be > 0 !", false);
  has([] { return standard_t_distribution(-3).cdf(1.0); }, "Degrees of freedom argument is -3, but must be > 0 !", false);
  has([&] { return standard_t_distribution(3).cdf(nan); }, "but must be finite or + or - infinity!", false);
  has([] { return standard_t_distribution(3).ppf(1.5); }, "Probability argument is 1.5, but must be >= 0 and <= 1 !",
      false);
  // The quantiles at 0 and 1 are infinite, which is reported as overflow; 1.5 above is no
  // probability and is a domain error.
  has([] { return standard_t_distribution(3).ppf(0.0); }, "Overflow Error", true);
  has([] { return standard_t_distribution(3).ppf(1.0); }, "Overflow Error", true);
}

} // namespace
} // namespace telka::satd
