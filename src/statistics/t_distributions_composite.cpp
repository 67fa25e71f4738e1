#include "statistics/t_distributions_composite.hpp"

#include <cmath>

#include "base/math/floating_point.hpp"
#include "base/system/interruption.hpp"
#include "n_array/expression/reduction.hpp"
#include "numeric/solver/solver_bracket.hpp"
#include "numeric/solver/solver_error.hpp"
#include "statistics/standard_t_distribution.hpp"

namespace telka::satd {

namespace {

constexpr long max_newton_steps = 10000;
constexpr double relative_residual_tolerance = 1e-10;
// A Newton step that lands this close (relatively) to a bracket end is
// replaced by the bracket's midpoint.
constexpr double bracket_tolerance = 1e-6;

// The compensated sum over the components in column order of term(w_j,
// (x - mu_j) / s_j, s_j). A component of weight 0 adds nothing and is
// skipped: its term would be an exact 0 for a positive scale, and the
// Bayesian prediction writes (0, 0, 0) for a point of weight 0, whose term
// would be 0 / 0.
template <class Term>
double sum_components(n_array_view<double const, 2> components, double x, Term term) {
  neumaier_sum sum;
  for (long j = 0; j < components.columns(); ++j) {
    if (components(0, j) == 0.0) continue;
    double s = components(2, j);
    sum.add(term(components(0, j), (x - components(1, j)) / s, s));
  }
  return sum.result();
}

} // namespace

double t_distributions_composite::pdf(double x) const {
  standard_t_distribution t(dof_);
  return sum_components(components_, x, [&](double w, double z, double s) { return t.pdf(z) * w / s; });
}

double t_distributions_composite::cdf(double x) const {
  standard_t_distribution t(dof_);
  return sum_components(components_, x, [&](double w, double z, double) { return t.cdf(z) * w; });
}

double t_distributions_composite::ppf(double p) const {
  double scale = 0.0;
  double location = 0.0;
  for (long j = 0; j < components_.columns(); ++j) {
    scale += components_(0, j) * components_(2, j);
    location += components_(0, j) * components_(1, j);
  }
  double x = standard_t_distribution(dof_).ppf(p) * scale + location;
  if (components_.columns() == 1) return x;

  numslv::solver_bracket bracket;
  for (long step = 0; step < max_newton_steps; ++step) {
    bassy::check_interruption();
    double c = cdf(x);
    if (!basmt::is_finite(c)) throw numslv::solver_undefined_error();
    double r = c - p;
    double q = std::fabs(r) / (1.0 + std::fabs(p));
    double d = pdf(x);
    if (!basmt::is_finite(d)) throw numslv::solver_undefined_error();
    if (q < relative_residual_tolerance) return x;
    if (std::fabs(d) < basmt::machine_epsilon) throw numslv::solver_zero_derivative_error();
    bracket.update_bracket(x, r);
    x = bracket.safeguard(bracket_tolerance, x - r / d);
  }
  throw numslv::solver_max_iterations_exceeded_error();
}

} // namespace telka::satd
