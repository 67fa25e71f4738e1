#pragma once

#include "base/function/function_ref.hpp"
#include "model/sparse_regularizer/pseudo_regularizer.hpp"
#include "model/space/variable_mapper.hpp"

namespace telka::mdlsr {

// The hyperparameter-derivative matrices of a pseudo regularizer over the
// active positions l = 0..a-1 (the columns), for per-weight terms that
// depend on a hyperparameter through its square. f(h, l) is the derivative
// of active weight l's gradient term with respect to the strength of
// hyperparameter h. A position takes part in the rows h with h mod k equal
// to the group of its weight (fixed weights belong to none). Zero entries
// are dropped, NaNs kept. Both return regularizer_status: not_provided,
// leaving out as it was, when no entry is kept, which includes a mapper
// without groups and an empty theta.

// Row h = 0..c-1 (c = theta's length): 2 theta_h f(h, l); c x a.
mdlr::regularizer_status compute_derivative1_matrix(mdlspc::variable_mapper const& mapper,
                                                    n_array_view<long const, 1> active,
                                                    basf::function_ref<double(long, long)> f,
                                                    n_array_view<double const, 1> theta, sparse_matrix_type& out);

// c (c + 1) / 2 rows in packed pair order; the row of each pair (h, h)
// holds 2 f(h, l), the other rows are empty.
mdlr::regularizer_status compute_derivative2_matrix(mdlspc::variable_mapper const& mapper,
                                                    n_array_view<long const, 1> active,
                                                    basf::function_ref<double(long, long)> f, long c,
                                                    sparse_matrix_type& out);

} // namespace telka::mdlsr
