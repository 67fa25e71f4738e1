#pragma once

#include <memory_resource>

#include "base/type/viewable_kind.hpp"
#include "n_array/type/n_array.hpp"

namespace telka::optj {

// A point's evaluation carried into an optimizer or into a restart. The
// owning kind moves member by member: a buffer is taken over when the two
// memory resources compare equal and copied into the destination's
// resource otherwise.
template <class Kind>
struct evaluation_viewable;

template <class Kind>
struct constrained_evaluation_viewable;

template <>
struct evaluation_viewable<basvw::owner_kind> {
  double value = 0.0;
  n_array<double, 1> gradient;
  n_array<double, 2, linb::symmetric_structure> hessian; // lower triangle significant

  evaluation_viewable() = default;
  explicit evaluation_viewable(std::pmr::memory_resource* resource) : gradient(resource), hessian(resource) {}
};

// Constraint values (m), gradients (n x m, column j that of c_j) and
// Hessians (n x n x m), then the objective's value, gradient and Hessian.
template <>
struct constrained_evaluation_viewable<basvw::owner_kind> {
  n_array<double, 1> constraint_values;
  n_array<double, 2> constraint_gradients;
  n_array<double, 3> constraint_hessians;
  double value = 0.0;
  n_array<double, 1> gradient;
  n_array<double, 2, linb::symmetric_structure> hessian;

  constrained_evaluation_viewable() = default;
  explicit constrained_evaluation_viewable(std::pmr::memory_resource* resource)
      : constraint_values(resource), constraint_gradients(resource), constraint_hessians(resource),
        gradient(resource), hessian(resource) {}
};

// Read-only form of the same fields.
template <>
struct constrained_evaluation_viewable<basvw::const_view_kind> {
  n_array_view<double const, 1> constraint_values;
  n_array_view<double const, 2> constraint_gradients;
  n_array_view<double const, 3> constraint_hessians;
  double value = 0.0;
  n_array_view<double const, 1> gradient;
  n_array_view<double const, 2, linb::symmetric_structure> hessian;

  constrained_evaluation_viewable() = default;
  constrained_evaluation_viewable(n_array_view<double const, 1> constraint_values_,
                                  n_array_view<double const, 2> constraint_gradients_,
                                  n_array_view<double const, 3> constraint_hessians_, double value_,
                                  n_array_view<double const, 1> gradient_,
                                  n_array_view<double const, 2, linb::symmetric_structure> hessian_)
      : constraint_values(constraint_values_), constraint_gradients(constraint_gradients_),
        constraint_hessians(constraint_hessians_), value(value_), gradient(gradient_), hessian(hessian_) {}
  constrained_evaluation_viewable(constrained_evaluation_viewable<basvw::owner_kind> const& owner)
      : constraint_values(owner.constraint_values.view()), constraint_gradients(owner.constraint_gradients.view()),
        constraint_hessians(owner.constraint_hessians.view()), value(owner.value), gradient(owner.gradient.view()),
        hessian(owner.hessian.view()) {}
};

} // namespace telka::optj
