#pragma once

#include "base/memory/scoped_allocator.hpp"
#include "n_array/type/n_array_view.hpp"
#include "programming/quadratic/nonzero_pattern.hpp"

// Where the Hessian of a program is nonzero. The elastic programs of a step
// search curve in the step's few variables only and are linear in their
// slacks, up to hundreds of them, while the curvature test of every
// candidate direction sums |s|^T |H| |s| over all n^2 entries.
namespace telka::prgq {

// The nonzero entries of the symmetric H, read through its lower triangle.
using hessian_support = nonzero_pattern;

hessian_support compute_hessian_support(scoped_allocator& scope,
                                        n_array_view<double const, 2, linb::symmetric_structure> h);

// |s|^T |H| |s| as the plain sums, column by column, over all n rows: the
// terms that the support leaves out are exact zeros, which leave the sums
// as they are, so the numbers are the same when s is finite; otherwise (0
// times inf is NaN) the dense sums are taken. An empty support is dense.
double compute_magnitude_curvature(n_array_view<double const, 2, linb::symmetric_structure> h,
                                   hessian_support const& support, n_array_view<double const, 1> s,
                                   bool s_is_finite);

} // namespace telka::prgq
