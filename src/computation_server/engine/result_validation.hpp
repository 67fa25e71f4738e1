#pragma once

#include <string_view>

#include "base/math/floating_point.hpp"

// A success answers with finite numbers only. Inputs are checked before a
// computation, but finite inputs can still overflow or divide by a subnormal
// on the way (a huge alpha, a tiny diagonal of a factor the client sent), and
// such a result is refused instead of being sent as a success.
namespace telka::csven {

namespace detail {
[[noreturn]] void throw_non_finite_result(std::string_view message);

inline bool is_all_finite(double value) { return basmt::is_finite(value); }

template <class V>
bool is_all_finite(V const& values) {
  for (long k = 0; k < values.size(); ++k) {
    if (!basmt::is_finite(values.data()[k])) return false;
  }
  return true;
}
} // namespace detail

// Throws std::runtime_error with `message` ("the prediction is not finite")
// unless every element of every argument (doubles, arrays or views of
// doubles) is finite.
template <class... V>
void validate_finite_result(std::string_view message, V const&... results) {
  if (!(detail::is_all_finite(results) && ...)) detail::throw_non_finite_result(message);
}

} // namespace telka::csven
