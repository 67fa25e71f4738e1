#pragma once

namespace telka::mdlr::regularizer_status {

// The integer status of the gradient and derivative operations of the
// regularizers.
inline constexpr int computed = 0;
// An output element is not finite: the caller treats the point as undefined.
inline constexpr int failure = 1;
// Not provided, or nothing to store: the output is left as it was.
inline constexpr int not_provided = 2;

} // namespace telka::mdlr::regularizer_status
