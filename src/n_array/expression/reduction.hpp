#pragma once

#include <cfloat>
#include <cmath>
#include <compare>
#include <limits>
#include <type_traits>

#include "base/math/floating_point.hpp"
#include "n_array/expression/execute.hpp"

namespace telka {

// Compensated (Neumaier) running sum; the result is s + c.
struct neumaier_sum {
  double s = 0.0;
  double c = 0.0;
  void add(double x) {
    double t = s + x;
    if (std::fabs(s) >= std::fabs(x)) c += (s - t) + x;
    else c += (x - t) + s;
    s = t;
  }
  double result() const { return s + c; }
};

} // namespace telka

namespace telka::naro {

// Plain left-to-right sum; 0 when empty.
template <class E>
  requires array_operand<E>
bastr::value_type<E> sum_elements(E const& e) {
  bastr::value_type<E> s = 0;
  for_each(e, [&](auto x) { s += x; });
  return s;
}

// Compensated sum; 0 when empty.
template <class E>
  requires array_operand<E>
double stable_sum_elements(E const& e) {
  neumaier_sum sum;
  for_each(e, [&](double x) { sum.add(x); });
  return sum.result();
}

// The results for an empty operand: for double DBL_MAX and -DBL_MAX, for
// integers the largest and the smallest value.
template <class T>
constexpr T empty_minimum() {
  return std::numeric_limits<T>::max();
}
template <class T>
constexpr T empty_maximum() {
  return std::numeric_limits<T>::lowest();
}

// Smallest element; replaced only by a strictly smaller one, so NaN never wins.
template <class E>
  requires array_operand<E>
bastr::value_type<E> min_element(E const& e) {
  auto m = empty_minimum<bastr::value_type<E>>();
  for_each(e, [&](auto x) {
    if (x < m) m = x;
  });
  return m;
}

// Largest element; replaced only by a strictly greater one, so NaN never wins.
template <class E>
  requires array_operand<E>
bastr::value_type<E> max_element(E const& e) {
  auto m = empty_maximum<bastr::value_type<E>>();
  for_each(e, [&](auto x) {
    if (x > m) m = x;
  });
  return m;
}

// Arg-min: value starts at the caller's initial value and is replaced only
// by a strictly smaller element, so ties keep the first index; index is left
// unchanged when nothing is smaller.
template <class E>
  requires array_operand<E>
void min_element(E const& e, long& index, bastr::value_type<E>& value) {
  long i = 0;
  for_each(e, [&](auto x) {
    if (x < value) {
      value = x;
      index = i;
    }
    ++i;
  });
}

} // namespace telka::naro

namespace telka::lino {

// Plain left-to-right dot product of two vectors.
template <class A, class B>
  requires(array_operand<A> && array_operand<B>)
double dot(A const& a, B const& b) {
  return naro::sum_elements(a * b);
}

// Compensated dot product.
template <class A, class B>
  requires(array_operand<A> && array_operand<B>)
double stable_dot(A const& a, B const& b) {
  return naro::stable_sum_elements(a * b);
}

template <class V>
  requires array_operand<V>
double compute_norm2_squared(V const& v) {
  return naro::sum_elements(square(v));
}

// Sum of (v_i - c)^2.
template <class V>
  requires array_operand<V>
double compute_norm2_squared(V const& v, double c) {
  return naro::sum_elements(square(v - c));
}

template <class V>
  requires array_operand<V>
double compute_norm2(V const& v) {
  return std::sqrt(compute_norm2_squared(v));
}

// sqrt(sum (v_i - c)^2) for deviations of any finite size: they are scaled
// by the power of two nearest below the largest of them before squaring (as
// BLAS nrm2 scales), so neither the squares nor the sum overflow or vanish.
// A power of two scales exactly: where the plain sum is representable the
// result is the plain one, bit for bit. NaN deviations give NaN.
template <class V>
  requires array_operand<V>
double compute_scaled_norm2(V const& v, double c) {
  double largest = naro::max_element(abs(v - c));
  if (!(largest > 0.0 && largest <= DBL_MAX)) return std::sqrt(compute_norm2_squared(v, c));
  double scale = std::ldexp(1.0, std::ilogb(largest));
  return std::sqrt(naro::sum_elements(square((v - c) / scale))) * scale;
}

// max |v_i|, -DBL_MAX when empty.
template <class V>
  requires array_operand<V>
double compute_norm_inf(V const& v) {
  return naro::max_element(abs(v));
}

// Largest column sum of |a_ij| of a symmetric matrix, read from its lower triangle.
template <class A>
  requires(array_operand<A> && narb::is_symmetric_v<typename std::remove_cvref_t<A>::structure>)
double compute_norm1(A const& a) {
  auto e = detail::as_operand(a);
  long n = a.extent(0);
  double best = 0.0;
  for (long j = 0; j < n; ++j) {
    double s = 0.0;
    for (long i = 0; i < n; ++i) s += std::fabs(e(i, j));
    if (s > best) best = s;
  }
  return best;
}

} // namespace telka::lino

namespace telka::narpty {

// Every significant element is finite (for a symmetric matrix: the lower triangle).
template <class A>
  requires array_operand<A>
bool all_finite(A const& a) {
  using D = std::remove_cvref_t<A>;
  auto e = detail::as_operand(a);
  if constexpr (D::rank == 2) {
    constexpr bool lower = narb::is_symmetric_v<typename D::structure>;
    for (long j = 0; j < a.extent(1); ++j)
      for (long i = lower ? j : 0; i < a.extent(0); ++i)
        if (!basmt::is_finite(e(i, j))) return false;
    return true;
  } else {
    bool finite = true;
    for_each(a, [&](double x) { finite = finite && basmt::is_finite(x); });
    return finite;
  }
}

} // namespace telka::narpty

namespace telka {

// Three-way comparison of two index vectors: by length first, then by the
// first differing element.
template <class A, class B>
  requires(array_operand<A> && array_operand<B>)
std::strong_ordering compare(A const& a, B const& b) {
  if (a.size() != b.size()) return a.size() <=> b.size();
  for (long i = 0; i < a.size(); ++i) {
    if (a(i) != b(i)) return a(i) <=> b(i);
  }
  return std::strong_ordering::equal;
}

template <class A, class B>
  requires(array_operand<A> && array_operand<B>)
bool are_equal(A const& a, B const& b) {
  return compare(a, b) == 0;
}

} // namespace telka
