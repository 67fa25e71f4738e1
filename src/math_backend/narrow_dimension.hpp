#pragma once

#include <cstdint>
#include <limits>

#include <fmt/core.h>

#include "base/system/panic.hpp"

namespace telka::mbk {

// The installed BLAS and LAPACK take 32-bit integers while the system keeps
// 64-bit dimensions, increments and leading dimensions; a value that does not
// fit would be silently truncated by the library, so it is a panic here.
inline int narrow_dimension(std::int64_t value) {
  if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
    TELKA_PANIC(fmt::format("dimension {} exceeds the math library's 32-bit range", value));
  }
  return static_cast<int>(value);
}

// The leading dimension of a column-major matrix whose columns lie `stride`
// elements apart: the library refuses a leading dimension below 1, which an
// empty matrix would otherwise give.
constexpr std::int64_t leading_dimension(std::int64_t stride) noexcept { return stride > 1 ? stride : 1; }

} // namespace telka::mbk
