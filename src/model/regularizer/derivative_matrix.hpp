#pragma once

#include "base/function/function_ref.hpp"
#include "model/regularizer/regularizer.hpp"
#include "model/space/variable_mapper.hpp"

namespace telka::mdlr {

// Builders of the hyperparameter-derivative matrices of a regularizer whose
// per-weight terms depend on a hyperparameter through its square, the
// strength s_i = lambda_i^2. f(r, i) is the derivative of weight i's term
// with respect to the strength of hyperparameter r. Zero entries are
// dropped (a NaN is kept). Both return regularizer_status: not_provided,
// leaving out as it was, when no entry is kept, which includes a mapper
// without groups or an empty theta.

// Row r = 0..c-1 (c = theta's length) holds d/dtheta_r = 2 theta_r f(r, i)
// for the weights i of group r mod k; c x m.
regularizer_status compute_derivative1_matrix(mdlspc::variable_mapper const& mapper,
                                              basf::function_ref<double(long, long)> f,
                                              n_array_view<double const, 1> theta, sparse_matrix_type& out);

// k' (k' + 1) / 2 rows in packed pair order, of which the row of each pair
// (r, r) holds d2/dtheta_r^2 = 2 f(r, i) for the weights of group r mod k;
// the other rows are empty.
regularizer_status compute_derivative2_matrix(mdlspc::variable_mapper const& mapper,
                                              basf::function_ref<double(long, long)> f, long k_prime,
                                              sparse_matrix_type& out);

} // namespace telka::mdlr
