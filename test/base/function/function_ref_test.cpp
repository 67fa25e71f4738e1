/*
 * Tests function_ref as a non-owning handle to a callable: calls reach the original object,
 * whether it is a lambda, a stateful functor or const, and copies of the handle share it. The
 * callable therefore has to outlive every reference made to it.
 */
#include "base/function/function_ref.hpp"

#include <type_traits>

#include <gtest/gtest.h>

namespace telka::basf {
namespace {

double apply_twice(function_ref<double(double)> f, double x) { return f(f(x)); }

TEST(function_ref, calls_a_lambda_through_its_reference) {
  double scale = 3.0;
  auto f = [&](double x) { return scale * x; };
  EXPECT_EQ(apply_twice(f, 2.0), 18.0);
  // It refers to the callable, not to a copy of it.
  scale = 10.0;
  EXPECT_EQ(apply_twice(f, 1.0), 100.0);
}

TEST(function_ref, bind_to_refers_to_a_stateful_object) {
  struct counter {
    long calls = 0;
    bool operator()(double& y, double x) {
      ++calls;
      y = x + 1;
      return x > 0;
    }
  } c;
  // The double& parameter is passed through as a reference, so the functor's write to y reaches
  // the caller.
  auto f = function_ref<bool(double&, double)>::bind_to(c);
  double y = 0;
  EXPECT_TRUE(f(y, 1.5));
  EXPECT_EQ(y, 2.5);
  EXPECT_FALSE(f(y, -1.0));
  // Both calls were counted in c itself, which shows that no copy was made.
  EXPECT_EQ(c.calls, 2);
}

TEST(function_ref, copies_refer_to_the_same_callable_and_are_two_words) {
  long total = 0;
  auto add = [&](long k) { total += k; };
  function_ref<void(long)> f = add;
  function_ref<void(long)> g = f;
  f(2);
  g(5);
  EXPECT_EQ(total, 7);
  static_assert(sizeof(function_ref<void(long)>) == 2 * sizeof(void*));
  static_assert(std::is_trivially_copyable_v<function_ref<void(long)>>);
}

TEST(function_ref, a_void_reference_discards_the_callables_result) {
  long calls = 0;
  // The lambda returns a long although the reference's signature says void.
  auto f = [&](long k) { return ++calls + k; };
  function_ref<void(long)> r = f;
  r(1);
  EXPECT_EQ(calls, 1);
}

TEST(function_ref, works_with_a_const_callable) {
  auto const f = [](long a, long b) { return a * b; };
  function_ref<long(long, long)> r = f;
  EXPECT_EQ(r(6, 7), 42);
}

} // namespace
} // namespace telka::basf
