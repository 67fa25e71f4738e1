#pragma once

#include "glm/algorithm/active_variable_indexer.hpp"
#include "n_array/type/n_array.hpp"

namespace telka::glma {

using feature_matrix_view = n_array_view<double const, 2>;
using block_weight_view = n_array_subview<double const, 2>;
using symmetric_output_view = n_array_view<double, 2, linb::symmetric_structure>;

// H[(c, f), (b, g)] = sum_i X[f, i] X[g, i] Omega[pair(b, c), i]: the Hessian
// over the weights of sum_i l(u_i) when Omega holds the packed per-observation
// second derivatives (one row per class pair, packed pair order). X is p' x n;
// H is m x m, written on and below the block diagonal (the lower triangle of
// each diagonal block).
void compute_symmetric_patchwork_matrix(feature_matrix_view x, block_weight_view omega, symmetric_output_view out);

// The same over the active weights of a sparse model: Omega is packed over
// the active classes and H is indexed by active position; the lower triangle
// is written.
void compute_symmetric_patchwork_matrix(feature_matrix_view x, active_variable_indexer const& indexer,
                                        block_weight_view omega, symmetric_output_view out);

// The dense form when indexer is null, the active form otherwise.
void compute_symmetric_patchwork_matrix(feature_matrix_view x, active_variable_indexer const* indexer,
                                        block_weight_view omega, symmetric_output_view out);

} // namespace telka::glma
