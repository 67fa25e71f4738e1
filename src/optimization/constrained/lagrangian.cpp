/*
 * Builds the gradient and the lower-triangle Hessian of the Lagrangian by copying the objective's
 * and subtracting one multiplier-weighted term per active constraint. Multipliers are indexed by
 * position in the active list, constraint data by the constraint number stored there.
 */
#include "optimization/constrained/lagrangian.hpp"

namespace telka::optcr {

namespace {

void copy_lower(n_array_view<double, 2, linb::symmetric_structure> destination,
                n_array_view<double const, 2, linb::symmetric_structure> source) {
  long n = source.rows();
  for (long j = 0; j < n; ++j)
    for (long i = j; i < n; ++i) destination(i, j) = source(i, j);
}

// Reads only c's entries with i >= j, so what a constraint Hessian holds above its diagonal has no
// effect.
void subtract_lower(n_array_view<double, 2, linb::symmetric_structure> destination, double mu,
                    n_array_view<double const, 2> c) {
  long n = c.rows();
  for (long j = 0; j < n; ++j)
    for (long i = j; i < n; ++i) destination(i, j) -= mu * c(i, j);
}

} // namespace

void compute_lagrangian_gradient(n_array_view<double, 1> lagrangian_gradient, n_array_view<double const, 1> gradient,
                                 n_array_view<std::int64_t const, 1> active, n_array_view<double const, 1> multipliers,
                                 n_array_view<double const, 2> constraint_gradients) {
  long n = gradient.extent(0);
  for (long i = 0; i < n; ++i) lagrangian_gradient(i) = gradient(i);
  for (long k = 0; k < active.extent(0); ++k) {
    auto column = constraint_gradients.column(active(k));
    // With active = {2, 5} and multipliers = {0.5, -1}, this leaves g - 0.5 grad c_2 + grad c_5; a
    // negative multiplier, as for a constraint at its upper bound, adds its gradient.
    for (long i = 0; i < n; ++i) lagrangian_gradient(i) -= multipliers(k) * column(i);
  }
}

void compute_lagrangian_hessian(n_array_view<double, 2, linb::symmetric_structure> lagrangian_hessian,
                                n_array_view<double const, 2, linb::symmetric_structure> hessian,
                                n_array_view<std::int64_t const, 1> active, n_array_view<double const, 1> multipliers,
                                n_array_view<double const, 3> constraint_hessians) {
  copy_lower(lagrangian_hessian, hessian);
  for (long k = 0; k < active.extent(0); ++k)
    subtract_lower(lagrangian_hessian, multipliers(k), constraint_hessians.slice(active(k)));
}

void compute_lagrangian_hessian(n_array_view<double, 2, linb::symmetric_structure> lagrangian_hessian,
                                n_array_view<double const, 2, linb::symmetric_structure> hessian,
                                n_array_view<std::int64_t const, 1> active, n_array_view<double const, 1> multipliers,
                                n_array_view<std::int64_t const, 1> hessian_index,
                                n_array_view<double const, 3> constraint_hessians) {
  copy_lower(lagrangian_hessian, hessian);
  for (long k = 0; k < active.extent(0); ++k) {
    std::int64_t h = hessian_index(active(k));
    // A linear constraint has a zero Hessian and no slice, so -1 must be skipped before slicing.
    // With hessian_index = {-1, 0, -1, 1} and active = {0, 3}, only slice 1 is subtracted,
    // weighted by multipliers(1).
    if (h != -1) subtract_lower(lagrangian_hessian, multipliers(k), constraint_hessians.slice(h));
  }
}

} // namespace telka::optcr
