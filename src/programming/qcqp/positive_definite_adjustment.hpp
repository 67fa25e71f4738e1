#pragma once

#include "base/memory/scoped_allocator.hpp"
#include "n_array/type/n_array_view.hpp"

namespace telka::prgqcq {

// The positive-definite modification of a symmetric H used as a model
// Hessian: with eigenpairs (lambda_i, v_i) and tau = max |lambda_i| / 100,
// B = V diag(max(|lambda_i|, tau)) V^T. False, B unset, when no eigenvalue
// is below tau (H needs no adjustment).
bool apply_positive_definite_adjustment(n_array_view<double, 2, linb::symmetric_structure> b,
                                        n_array_view<double const, 2, linb::symmetric_structure> h);

// B the adjusted copy of H from the scope when an adjustment is needed,
// otherwise H itself.
void apply_positive_definite_adjustment(n_array_view<double const, 2, linb::symmetric_structure>& b,
                                        scoped_allocator& scope,
                                        n_array_view<double const, 2, linb::symmetric_structure> h);

} // namespace telka::prgqcq
