#pragma once

// Central finite differences of callables over telka vectors, for checking
// analytic derivatives in tests. Higher derivatives are checked one order at
// a time: the Jacobian of the analytic derivative of order k against the
// analytic derivative of order k + 1.

#include <cmath>
#include <utility>

#include "n_array/type/n_array.hpp"

namespace telka::testkit {

// (f(x + h) - f(x - h)) / 2h of a scalar function of a scalar.
template <class F>
double central_difference(F&& f, double x, double h = 1e-6) {
  return (f(x + h) - f(x - h)) / (2.0 * h);
}

// The gradient of f: double(n_array_view<double const, 1>) at x, one central
// difference per coordinate with step h * max(1, |x_k|).
template <class F>
n_array<double, 1> gradient(F&& f, n_array_view<double const, 1> x, double h = 1e-6) {
  long n = x.extent();
  n_array<double, 1> point(x);
  n_array<double, 1> g(n);
  for (long k = 0; k < n; ++k) {
    double step = h * std::fmax(1.0, std::fabs(x(k)));
    point[k] = x(k) + step;
    double up = f(point.cview());
    point[k] = x(k) - step;
    double down = f(point.cview());
    point[k] = x(k);
    g[k] = (up - down) / (2.0 * step);
  }
  return g;
}

// The Jacobian (m x n, column k = d out / d x_k) of
// f: void(n_array_view<double const, 1> x, n_array_view<double, 1> out)
// with m outputs at x.
template <class F>
n_array<double, 2> jacobian(F&& f, n_array_view<double const, 1> x, long m, double h = 1e-6) {
  long n = x.extent();
  n_array<double, 1> point(x);
  n_array<double, 1> up(m), down(m);
  n_array<double, 2> J(m, n);
  for (long k = 0; k < n; ++k) {
    double step = h * std::fmax(1.0, std::fabs(x(k)));
    point[k] = x(k) + step;
    f(point.cview(), up.view());
    point[k] = x(k) - step;
    f(point.cview(), down.view());
    point[k] = x(k);
    for (long i = 0; i < m; ++i) J(i, k) = (up[i] - down[i]) / (2.0 * step);
  }
  return J;
}

// The Hessian of a scalar function from central differences of its
// analytic gradient g: void(x, out n).
template <class G>
n_array<double, 2> hessian_from_gradient(G&& g, n_array_view<double const, 1> x, double h = 1e-6) {
  return jacobian(std::forward<G>(g), x, x.extent(), h);
}

// The largest |a_i - b_i| / max(1, |b_i|) over two arrays of equal size:
// absolute near zero, relative for large values. Arrays of different sizes
// differ infinitely.
template <class A, class B>
double max_scaled_difference(A const& a, B const& b) {
  if (a.size() != b.size()) return HUGE_VAL;
  double worst = 0.0;
  for (long k = 0; k < a.size(); ++k) {
    double d = std::fabs(a.data()[k] - b.data()[k]) / std::fmax(1.0, std::fabs(b.data()[k]));
    if (!(d <= worst)) worst = d;
  }
  return worst;
}

} // namespace telka::testkit
