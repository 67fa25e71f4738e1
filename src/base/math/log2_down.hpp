#pragma once

#include "base/bit/count_leading_zeros.hpp"

namespace telka::basmt {

// floor(log2 x) for x >= 1.
inline long log2_down(long x) { return 63 - basbt::count_leading_zeros(x); }

} // namespace telka::basmt
