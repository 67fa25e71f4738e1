/*
 * Defines the stateless function objects that carry the element arithmetic. Value functors return
 * a result and are stored in lazy expressions; assignment functors write through a reference and
 * are run by execute.
 */
#pragma once

#include <cmath>

namespace telka::basf {

struct abs_functor {
  template <class T> T operator()(T x) const { return std::abs(x); }
};
struct square_functor {
  template <class T> T operator()(T x) const { return x * x; }
};
// The result is converted back to the argument type, so integer elements lose the fraction: log of
// 8 is 2.07..., returned as 2.
struct log_functor {
  template <class T> T operator()(T x) const { return std::log(x); }
};
struct sqrt_functor {
  template <class T> T operator()(T x) const { return std::sqrt(x); }
};
struct exp_functor {
  template <class T> T operator()(T x) const { return std::exp(x); }
};
struct negate_functor {
  template <class T> T operator()(T x) const { return -x; }
};
struct plus_functor {
  template <class T, class U> auto operator()(T x, U y) const { return x + y; }
};
struct minus_functor {
  template <class T, class U> auto operator()(T x, U y) const { return x - y; }
};
struct multiplies_functor {
  template <class T, class U> auto operator()(T x, U y) const { return x * y; }
};
// The result type follows the operands: 7 / 2 on integers gives 3, 7 / 2.0 gives 3.5.
struct divides_functor {
  template <class T, class U> auto operator()(T x, U y) const { return x / y; }
};

// Assignment functors applied by the assignment kernels to each destination element.
struct equals_functor {
  template <class T, class U> void operator()(T& d, U s) const { d = s; }
};
struct plus_equals_functor {
  template <class T, class U> void operator()(T& d, U s) const { d += s; }
};
struct minus_equals_functor {
  template <class T, class U> void operator()(T& d, U s) const { d -= s; }
};
struct multiplies_equals_functor {
  template <class T, class U> void operator()(T& d, U s) const { d *= s; }
};
struct divides_equals_functor {
  template <class T, class U> void operator()(T& d, U s) const { d /= s; }
};

} // namespace telka::basf
