#pragma once

#include "base/memory/scoped_allocator.hpp"
#include "n_array/type/n_array_view.hpp"
#include "programming/quadratic/nonzero_pattern.hpp"

// Where the constraint normals of a program are nonzero. The normals of the
// elastic programs of a step search carry a few entries each (the step's
// variables and one slack) among hundreds of rows, and the ratio test takes
// a_d.s for every inactive d and every candidate direction s: over the
// nonzero entries alone it costs their number instead of n per constraint.
namespace telka::prgq {

// The nonzero entries of the normals, column d those of a_d.
using constraint_support = nonzero_pattern;

constraint_support compute_constraint_support(scoped_allocator& scope, n_array_view<double const, 2> a);

// a_d.v as the plain left-to-right sum over all n rows, and the sum of the
// terms' magnitudes. The terms that the support leaves out are products
// with an exact zero, which leave such a sum as it is (x + 0 = x, and
// +0 + -0 = +0 from the sum's start at +0), so the sums over the support
// are the same numbers; v must be finite for that (0 times inf is NaN),
// and the dense sums are taken otherwise.
struct normal_product {
  double value;
  double magnitude;
};
normal_product multiply_normal(n_array_view<double const, 2> a, constraint_support const& support, long d,
                               n_array_view<double const, 1> v, bool v_is_finite);

} // namespace telka::prgq
