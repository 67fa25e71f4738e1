/*
 * Wraps a bundle of closures as an objective that an optimizer can minimize, and counts how it is
 * called. An evaluation state is made first, then filled for a point, and only then passed with
 * that same point to the value, gradient, Hessian and rebase calls, which compare the two. A
 * mismatch raises a counter instead of failing, so a test has to read the counter afterwards. The
 * factories build the closures, and the two expect helpers call those closures directly, which
 * leaves the counters untouched.
 */
#pragma once

// Objectives with known minima for the optimizer tests, given by closures,
// with a check of the calling protocol and of their own derivatives.

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "n_array/n_array.hpp"
#include "optimization/algorithm/objective.hpp"
#include "testing/finite_difference.hpp"

namespace telka::test {

using optj::gradient_view;
using optj::hessian_view;
using optj::point_view;

struct analytic_function {
  std::string name;
  long n = 0;
  // Defaults to the whole space. The three closures below have no default, and calling one left
  // empty throws std::bad_function_call.
  std::function<bool(point_view)> defined = [](point_view) { return true; };
  std::function<double(point_view)> value;
  std::function<void(point_view, gradient_view)> gradient;
  std::function<void(point_view, hessian_view)> hessian; // lower triangle
};

// The state remembers the point it was computed for.
class point_state final : public optj::evaluation_state {
public:
  // Written by compute_evaluation_state and compared by check_protocol.
  std::vector<double> x;
};

class analytic_objective final : public optj::objective {
public:
  explicit analytic_objective(analytic_function f) : f_(std::move(f)) {}

  std::unique_ptr<optj::evaluation_state> make_evaluation_state() const override {
    ++states_made;
    return std::make_unique<point_state>();
  }
  bool compute_evaluation_state(point_view x, optj::evaluation_state* state) const override {
    ++evaluations;
    // The point is stored before the domain test, so the state matches x even when false is
    // returned.
    static_cast<point_state*>(state)->x.assign(x.begin(), x.end());
    return f_.defined(x);
  }
  bool compute_value(point_view x, optj::evaluation_state* state, double& value) override {
    check_protocol(x, state);
    ++value_calls;
    value = f_.value(x);
    return true;
  }
  bool compute_gradient(point_view x, optj::evaluation_state* state, gradient_view gradient) override {
    check_protocol(x, state);
    ++gradient_calls;
    f_.gradient(x, gradient);
    // The gradient is written and counted before this answer, so a call reported as undefined
    // still shows in gradient_calls.
    return gradient_defined(x);
  }
  bool compute_hessian(point_view x, optj::evaluation_state* state, hessian_view hessian) override {
    check_protocol(x, state);
    f_.hessian(x, hessian);
    return true;
  }
  void rebase(point_view x, optj::evaluation_state* state) override {
    check_protocol(x, state);
    ++rebase_calls;
    rebased.assign(x.begin(), x.end());
  }

  analytic_function const& function() const { return f_; }

  // Where the gradient is reported undefined although the value is not.
  std::function<bool(point_view)> gradient_defined = [](point_view) { return true; };

  // Mutable because the two methods that count here are const in the interface.
  mutable int states_made = 0;
  mutable int evaluations = 0;
  int value_calls = 0;
  int gradient_calls = 0;
  int rebase_calls = 0;
  int protocol_violations = 0;
  std::vector<double> rebased;

private:
  // Every compute call must come with the state computed for the same point.
  void check_protocol(point_view x, optj::evaluation_state* state) {
    // The cast is unchecked: the state must come from make_evaluation_state of this class.
    auto const& cached = static_cast<point_state*>(state)->x;
    // Sizes are compared first so that std::equal stays within x. The match is exact, so a NaN
    // coordinate counts as a violation.
    if (cached.size() != static_cast<std::size_t>(x.size()) || !std::equal(cached.begin(), cached.end(), x.begin()))
      ++protocol_violations;
  }

  analytic_function f_;
};

// 1/2 x^T A x - b^T x.
inline analytic_function quadratic(std::vector<double> a, std::vector<double> b) {
  // a holds all n * n entries by columns and must be symmetric, since the gradient is taken as A x
  // - b. With a = {4, 1, 1, 3} and b = {1, 2}, the point (1, 1) has value 4.5 - 3 = 1.5 and
  // gradient (4, 2).
  long n = static_cast<long>(b.size());
  analytic_function f;
  f.name = "quadratic";
  f.n = n;
  // Captured by copy, so the closures outlive this call's arguments.
  f.value = [=](point_view x) {
    double v = 0.0;
    for (long i = 0; i < n; ++i) {
      for (long j = 0; j < n; ++j) v += 0.5 * x(i) * a[i + j * n] * x(j);
      v -= b[i] * x(i);
    }
    return v;
  };
  f.gradient = [=](point_view x, gradient_view g) {
    for (long i = 0; i < n; ++i) {
      g(i) = -b[i];
      for (long j = 0; j < n; ++j) g(i) += a[i + j * n] * x(j);
    }
  };
  f.hessian = [=](point_view, hessian_view h) {
    for (long j = 0; j < n; ++j)
      for (long i = j; i < n; ++i) h(i, j) = a[i + j * n];
  };
  return f;
}

// sum over i < n-1 of 100 (x_{i+1} - x_i^2)^2 + (1 - x_i)^2.
inline analytic_function rosenbrock(long n) {
  analytic_function f;
  f.name = "rosenbrock";
  f.n = n;
  f.value = [=](point_view x) {
    double v = 0.0;
    // Written as i + 1 < n so that n of 0 or 1 gives an empty sum, value 0.
    for (long i = 0; i + 1 < n; ++i) {
      double a = x(i + 1) - x(i) * x(i);
      double b = 1.0 - x(i);
      v += 100.0 * a * a + b * b;
    }
    return v;
  };
  f.gradient = [=](point_view x, gradient_view g) {
    for (long i = 0; i < n; ++i) g(i) = 0.0;
    for (long i = 0; i + 1 < n; ++i) {
      double a = x(i + 1) - x(i) * x(i);
      // Each term touches two neighbouring entries, hence the zeroing first and the += here. At
      // (-1.2, 1), a = -0.44 and the gradient is (-215.6, -88).
      g(i) += -400.0 * a * x(i) - 2.0 * (1.0 - x(i));
      g(i + 1) += 200.0 * a;
    }
  };
  f.hessian = [=](point_view x, hessian_view h) {
    for (long j = 0; j < n; ++j)
      for (long i = j; i < n; ++i) h(i, j) = 0.0;
    for (long i = 0; i + 1 < n; ++i) {
      // An inner diagonal entry sums this part and the 200 from the term before it. At (-1.2, 1)
      // the entries are 1330, 480 and 200.
      h(i, i) += 1200.0 * x(i) * x(i) - 400.0 * x(i + 1) + 2.0;
      h(i + 1, i) += -400.0 * x(i);
      h(i + 1, i + 1) += 200.0;
    }
  };
  return f;
}

// x - ln x, defined for x > 0; minimum 1 at x = 1.
inline analytic_function x_minus_log_x() {
  analytic_function f;
  f.name = "x_minus_log_x";
  f.n = 1;
  // A full Newton step can leave the domain: at x = 10 the gradient is 0.9 and the Hessian 0.01,
  // so the step of -90 lands at -80.
  f.defined = [](point_view x) { return x(0) > 0.0; };
  f.value = [](point_view x) { return x(0) - std::log(x(0)); };
  f.gradient = [](point_view x, gradient_view g) { g(0) = 1.0 - 1.0 / x(0); };
  f.hessian = [](point_view x, hessian_view h) { h(0, 0) = 1.0 / (x(0) * x(0)); };
  return f;
}

// x^2 + (y^2 - 1)^2: minima at (0, 1) and (0, -1), a saddle at the origin.
inline analytic_function double_well() {
  analytic_function f;
  f.name = "double_well";
  f.n = 2;
  f.value = [](point_view x) {
    double w = x(1) * x(1) - 1.0;
    return x(0) * x(0) + w * w;
  };
  f.gradient = [](point_view x, gradient_view g) {
    g(0) = 2.0 * x(0);
    g(1) = 4.0 * x(1) * (x(1) * x(1) - 1.0);
  };
  f.hessian = [](point_view x, hessian_view h) {
    h(0, 0) = 2.0;
    h(1, 0) = 0.0;
    // Negative for |y| below 1/sqrt(3), about 0.577; at y = 0.1 it is -3.88.
    h(1, 1) = 12.0 * x(1) * x(1) - 4.0;
  };
  return f;
}

inline analytic_function constant(long n, double c) {
  analytic_function f;
  f.name = "constant";
  f.n = n;
  // c is passed through unchecked, so a NaN or infinity becomes the value while compute_value
  // still returns true.
  f.value = [=](point_view) { return c; };
  f.gradient = [](point_view, gradient_view g) { g = 0.0; };
  f.hessian = [](point_view, hessian_view h) { h = 0.0; };
  return f;
}

// Central differences of the value against the gradient, and of the
// gradient against the Hessian, at x.
inline void expect_derivatives_match_differences(analytic_function const& f, std::vector<double> const& x,
                                                  double tolerance) {
  // x needs at least n entries, and f.defined is not consulted, so x must lie far enough inside
  // the domain for the shifted points.
  long n = f.n;
  n_array<double, 1> p(n), g(n);
  n_array<double, 2, linb::symmetric_structure> h({n, n});
  for (long i = 0; i < n; ++i) p(i) = x[i];
  f.gradient(p, g);
  f.hessian(p, h);
  auto value_differences = testkit::gradient([&](point_view y) { return f.value(y); }, p.cview());
  auto gradient_differences =
      testkit::hessian_from_gradient([&](point_view y, gradient_view out) { f.gradient(y, out); }, p.cview());
  for (long i = 0; i < n; ++i) {
    // The bound is absolute for entries up to 1 in size and relative above: at tolerance 1e-6 an
    // entry of -215.6 may be off by 2.156e-4.
    EXPECT_NEAR(g(i), value_differences(i), tolerance * std::max(1.0, std::fabs(g(i)))) << f.name << " g" << i;
    for (long j = 0; j < n; ++j) {
      EXPECT_NEAR(h(j, i), gradient_differences(j, i), tolerance * std::max(1.0, std::fabs(h(j, i))))
          << f.name << " H" << j << i;
    }
  }
}

// What a minimizer reports is consistent: the state was computed for x
// itself, and the value, gradient and Hessian are f's at x.
inline void expect_consistent_point(analytic_objective const& f, optj::evaluation_state const* state, point_view x,
                                    double value, point_view gradient,
                                    n_array_view<double const, 2, linb::symmetric_structure> hessian) {
  long n = x.extent(0);
  auto const& fn = f.function();
  // A failed ASSERT leaves only this helper; the calling test runs on.
  ASSERT_NE(state, nullptr);
  auto const& cached = static_cast<point_state const&>(*state).x;
  ASSERT_EQ(static_cast<long>(cached.size()), n);
  for (long i = 0; i < n; ++i) EXPECT_EQ(cached[i], x(i));
  // Exact equality holds because the same closure is run again on the same x; a tolerance could
  // let through results from a nearby point.
  EXPECT_EQ(value, fn.value(x));
  n_array<double, 1> g(n);
  n_array<double, 2, linb::symmetric_structure> h({n, n});
  fn.gradient(x, g);
  fn.hessian(x, h);
  for (long i = 0; i < n; ++i) {
    EXPECT_EQ(gradient(i), g(i));
    // Only the lower triangle is compared, the part the Hessian closures have to fill.
    for (long j = 0; j <= i; ++j) EXPECT_EQ(hessian(i, j), h(i, j));
  }
}

} // namespace telka::test
