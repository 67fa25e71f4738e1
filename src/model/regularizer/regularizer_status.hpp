#pragma once

namespace telka::mdlr {

// The status of the gradient and derivative operations of the regularizers.
enum class regularizer_status : int {
  computed = 0,
  // An output element is not finite: the caller treats the point as undefined.
  failure = 1,
  // Not provided, or nothing to store: the output is left as it was.
  not_provided = 2,
};

} // namespace telka::mdlr
