#pragma once

#include <algorithm>

namespace telka::glma {

// The leading dimension the math library accepts for a column-major matrix
// of `rows` rows: at least 1, also for an empty matrix.
inline long leading_dimension(long rows) { return std::max(1L, rows); }

} // namespace telka::glma
