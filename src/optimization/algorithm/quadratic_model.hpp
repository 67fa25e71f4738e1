#pragma once

#include "n_array/type/n_array_view.hpp"

// The local quadratic model m(s) = g.s + 1/2 s^T H s of the trust-region
// methods (H symmetric, lower triangle).
namespace telka::opta {

// g.s + 1/2 s^T H s, both products summed with compensated summation, H s
// from the lower triangle.
double compute_expected_step_delta(n_array_view<double const, 1> gradient,
                                   n_array_view<double const, 2, linb::symmetric_structure> hessian,
                                   n_array_view<double const, 1> step);

// After a Cholesky factorization of H + lambda I failed at pivot k (its
// first k columns factored into the leading block, row k of the working
// matrix holding l in its first k columns): the shift at which H + shift I
// becomes singular along the direction (L_k^-T l, -1), a lower bound for
// every positive-definite shift. For k = 0 it is -H_00.
double bound_lower_positive_definite_adjustment(double lambda,
                                                n_array_view<double const, 2, linb::symmetric_structure> hessian,
                                                n_array_subview<double const, 2> factor,
                                                n_array_subview<double const, 2> working);

// The Newton step -H^-1 g when H has a Cholesky factor (true); false
// otherwise, the step then unspecified.
bool compute_second_order_step(n_array_view<double, 1> step, n_array_view<double const, 1> gradient,
                               n_array_view<double const, 2, linb::symmetric_structure> hessian);

} // namespace telka::opta
