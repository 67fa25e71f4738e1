#pragma once

#include "base/memory/scoped_allocator.hpp"
#include "n_array/type/n_array_view.hpp"

namespace telka::csven {

// Requests carry one sample per row; the models read one sample per column.
// Returns matrix (samples x k) transposed into the scope's memory (k x
// samples). A matrix without elements (regressors left out) gives the empty
// view of extents (0, samples).
n_array_view<double, 2> transpose_to_sample_columns(scoped_allocator& scope, n_array_view<double const, 2> matrix,
                                                    long samples);

} // namespace telka::csven
