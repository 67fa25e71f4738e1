/*
 * Answers a gradient-only or Hessian-only request by running the subclass's combined evaluation
 * and discarding the half not asked for. The member functions forward to free functions that take
 * any objective.
 */
#include "optimization/algorithm/objective_helper.hpp"

#include "base/memory/scoped_allocator.hpp"
#include "n_array/type/n_array.hpp"

namespace telka::optj {

namespace detail {

bool compute_gradient_through_gradient_hessian(objective& f, point_view x, evaluation_state* state,
                                               gradient_view gradient) {
  auto scope = make_scoped_allocator();
  long n = x.extent(0);
  // Even a gradient-only call pays for n x n scratch and for the full Hessian work.
  n_array<double, 2, linb::symmetric_structure> hessian({n, n}, &scope);
  return f.compute_gradient_hessian(x, state, gradient, hessian.view());
}

bool compute_hessian_through_gradient_hessian(objective& f, point_view x, evaluation_state* state,
                                              hessian_view hessian) {
  auto scope = make_scoped_allocator();
  n_array<double, 1> gradient(x.extent(0), &scope);
  // The result also covers the discarded gradient: if that is undefined, the Hessian request
  // returns false.
  return f.compute_gradient_hessian(x, state, gradient.view(), hessian);
}

} // namespace detail

bool objective_helper::compute_gradient(point_view x, evaluation_state* state, gradient_view gradient) {
  // The call on *this dispatches virtually, so it lands in the subclass's
  // compute_gradient_hessian.
  return detail::compute_gradient_through_gradient_hessian(*this, x, state, gradient);
}

bool objective_helper::compute_hessian(point_view x, evaluation_state* state, hessian_view hessian) {
  return detail::compute_hessian_through_gradient_hessian(*this, x, state, hessian);
}

} // namespace telka::optj
