/*
 * Forwards each query to Boost.Math through a distribution object built anew per call.
 */
#include "statistics/standard_t_distribution.hpp"

#include <boost/math/distributions/students_t.hpp>

namespace telka::satd {

namespace {

// Boost checks the degrees of freedom here, so a bad value surfaces at the first query, not in the
// class's noexcept constructor.
boost::math::students_t_distribution<double> make_distribution(long dof) {
  return boost::math::students_t_distribution<double>(static_cast<double>(dof));
}

} // namespace

double standard_t_distribution::pdf(double x) const { return boost::math::pdf(make_distribution(dof_), x); }

double standard_t_distribution::cdf(double x) const { return boost::math::cdf(make_distribution(dof_), x); }

double standard_t_distribution::ppf(double p) const { return boost::math::quantile(make_distribution(dof_), p); }

} // namespace telka::satd
