#pragma once

#include "base/memory/scoped_allocator.hpp"
#include "model/regularizer/order4_regularizer_terms.hpp"
#include "model/sparse_regularizer/pseudo_regularizer.hpp"

namespace telka::mdlsr {

// Fills the pieces a pseudo regularizer provides over the active weights
// (vectors of length a, matrices with a columns); false when one of them
// fails (a non-finite result).
bool compute_regularizer_terms(mdlr::order4_regularizer_terms& terms, scoped_allocator& scope,
                               pseudo_regularizer const& regularizer, n_array_view<double const, 1> theta,
                               n_array_view<double const, 1> w, n_array_view<long const, 1> active,
                               n_array_view<signed char const, 1> signs);

// The number of active weights that some hyperparameter can switch off.
long count_regularized_variables(pseudo_regularizer const& regularizer, n_array_view<long const, 1> active);

} // namespace telka::mdlsr
