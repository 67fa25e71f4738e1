#pragma once

namespace telka::basbt {

// Leading zero bits of x as a 64-bit word; x must not be 0.
inline long count_leading_zeros(long x) { return __builtin_clzl(static_cast<unsigned long>(x)); }

} // namespace telka::basbt
