#pragma once

#include "base/function/function_ref.hpp"
#include "base/memory/scoped_allocator.hpp"
#include "n_array/type/n_array_view.hpp"

// Where a matrix of a program is nonzero, column by column, so that sums
// over a column can skip its exact zeros.
namespace telka::prgq {

// Column j is nonzero exactly at the rows
// rows(offsets(j)) .. rows(offsets(j + 1) - 1), ascending. An empty pattern
// (no offsets) stands for a dense matrix.
struct nonzero_pattern {
  n_array_view<long const, 1> offsets; // columns + 1
  n_array_view<long const, 1> rows;
};

// The pattern of the rows x columns matrix whose entry (i, j) is entry(i, j);
// -0 counts as zero.
nonzero_pattern compute_nonzero_pattern(scoped_allocator& scope, long rows, long columns,
                                        basf::function_ref<double(long, long)> entry);

bool is_finite_vector(n_array_view<double const, 1> v);

} // namespace telka::prgq
