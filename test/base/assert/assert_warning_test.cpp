// The decomposer binds to the left operand before the comparison, which the
// compiler's -Wparentheses check flags at every use of the macro unless the
// macro silences it. This file turns that warning into an error, so it only
// builds while the macro keeps its use sites quiet in the usual contexts:
// plain statements, lambdas, templates and chained sub-conditions.
#pragma GCC diagnostic error "-Wparentheses"

#include "base/assert/assert.hpp"

#include <gtest/gtest.h>

namespace telka::basas {
namespace {

template <class T>
void assert_equal_in_template(T a, T b) {
  TELKA_ASSERT(a == b);
}

TEST(assert, use_sites_build_without_a_parentheses_warning) {
  long a = 2, b = 2;
  double x = 0.5;
  TELKA_ASSERT(a == b);
  TELKA_ASSERT(x <= 1.0 && telka::basas::decomposer{} <= a >= 2L);
  [&] { TELKA_ASSERT(a != b + 1); }();
  assert_equal_in_template(a, b);
  assert_equal_in_template(x, x);
  for (long i = 0; i < 2; ++i) TELKA_ASSERT(i < b);
}

} // namespace
} // namespace telka::basas
