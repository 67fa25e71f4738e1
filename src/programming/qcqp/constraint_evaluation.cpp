/*
 * Evaluates quadratic constraint models at a step s and sums how far constraint values lie outside
 * their bounds. The evaluation functions differ in where the Hessian comes from and in whether
 * gradients are wanted, and they hand one constraint at a time to update_one. There, a view with
 * null data stands for an absent gradient or Hessian. Nothing is kept between calls, and results
 * go to views the caller has sized.
 */
#include "programming/qcqp/constraint_evaluation.hpp"

#include <algorithm>

#include "base/memory/scoped_allocator.hpp"
#include "linear_algebra/product/product.hpp"
#include "n_array/expression/reduction.hpp"

namespace telka::prgqcq {

namespace {

// Value and (when a gradient column is given) gradient of one constraint at s.
void update_one(double& value, n_array_view<double, 1> gradient, double c, n_array_view<double const, 1> g,
                n_array_view<double const, 2> hessian, n_array_view<double const, 1> s) {
  long n = s.extent(0);
  value = c + lino::dot(g, s);
  if (gradient.data() != nullptr)
    for (long i = 0; i < n; ++i) gradient(i) = g(i);
  if (hessian.data() == nullptr) return;
  auto scope = make_scoped_allocator();
  // C s is formed once and serves both the value, through 0.5 s.(C s), and the gradient, through g
  // + C s.
  auto cs = linp::product(scope, 1.0, hessian.as<linb::symmetric_structure>(), s);
  value += 0.5 * lino::dot(s, cs);
  if (gradient.data() != nullptr)
    for (long i = 0; i < n; ++i) gradient(i) += cs(i);
}

} // namespace

double compute_constraint_violation_norm(n_array_view<double const, 1> values) {
  double v = 0.0;
  // Satisfied constraints add 0, so values (-0.5, 2, -1) give 0.5 + 0 + 1 = 1.5.
  for (long j = 0; j < values.extent(0); ++j) v += std::max(-values(j), 0.0);
  return v;
}

double compute_constraint_violation_norm(n_array_view<double const, 1> values,
                                         n_array_view<double const, 1> upper_bounds) {
  double v = compute_constraint_violation_norm(values);
  // Bounds pair with the leading constraints. With u_j >= 0 a value can miss only one of its two
  // bounds: 3 against u_j = 2 adds 1 here and 0 above.
  for (long j = 0; j < upper_bounds.extent(0); ++j) v += std::max(values(j) - upper_bounds(j), 0.0);
  return v;
}

void compute_updated_constraint_value_gradient(n_array_view<double, 1> values, n_array_view<double, 2> gradients,
                                               n_array_view<double const, 1> c, n_array_view<double const, 2> g,
                                               n_array_view<std::int64_t const, 1> hessian_index,
                                               n_array_view<double const, 3> hessians,
                                               n_array_view<double const, 1> s) {
  for (long j = 0; j < c.extent(0); ++j) {
    std::int64_t h = hessian_index(j);
    // Index -1 passes a default view with null data, which makes update_one stop after the linear
    // part.
    update_one(values(j), gradients.column(j), c(j), g.column(j),
               h == -1 ? n_array_view<double const, 2>() : hessians.slice(h), s);
  }
}

void compute_updated_constraint_value_gradient(n_array_view<double, 1> values, n_array_view<double, 2> gradients,
                                               n_array_view<double const, 1> c, n_array_view<double const, 2> g,
                                               n_array_view<double const, 3> hessians,
                                               n_array_view<double const, 1> s) {
  for (long j = 0; j < c.extent(0); ++j) update_one(values(j), gradients.column(j), c(j), g.column(j), hessians.slice(j), s);
}

void compute_update_constraint_value_vector(n_array_view<double, 1> values, n_array_view<double const, 1> c,
                                            n_array_view<double const, 1> s, n_array_view<double const, 2> g,
                                            n_array_view<double const, 3> hessians) {
  for (long j = 0; j < c.extent(0); ++j) update_one(values(j), {}, c(j), g.column(j), hessians.slice(j), s);
}

} // namespace telka::prgqcq
