/*
 * Holds the out-of-line panic that check_same_shape calls when extents differ.
 */
#include "n_array/expression/n_array_expression.hpp"

#include "base/system/panic.hpp"

namespace telka::detail {

void fail_shape_mismatch() { TELKA_PANIC("operands of an array expression differ in shape"); }

} // namespace telka::detail
