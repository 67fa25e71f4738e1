// The constrained trust-region optimizer in the shape the sparse GLM fit
// gives it: 2 variables under 2 p constraints, p linear and p quadratic, for
// p = 10 and 200. The problem is convex with a known optimum:
//   minimise sqrt(1 + (a - 2)^2 + (b - 1)^2), convex and not quadratic,
//   subject to 1 - a^2 - b^2 >= 0 (active at the optimum (2, 1) / sqrt(5)),
//              4 - |theta - z_k|^2 >= 0 for discs around z_k = 0.3 (cos, sin)(2 pi k / p) (k >= 1),
//              1.2 - (cos phi_k, sin phi_k).theta >= 0 for phi_k = 2 pi k / p (a polygon around the disc).
// Time per solve from (-0.5, 0.5), with the outer iterations (accepted steps) and
// trial points per solve and the distance of the result from the optimum.
// The optimizer's trace is formatted into a null stream buffer.

#include <cmath>
#include <iostream>
#include <memory>
#include <streambuf>

#include <benchmark/benchmark.h>

#include "constrained_trust_region/optimization/optimizer.hpp"
#include "n_array/n_array.hpp"

namespace {

using namespace telka;

class no_state final : public optj::evaluation_state {};

class disc_polygon_problem final : public optj::constrained_objective {
public:
  explicit disc_polygon_problem(long p) : p_(p) {}

  std::unique_ptr<optj::evaluation_state> make_evaluation_state() const override {
    return std::make_unique<no_state>();
  }
  bool compute_evaluation_state(optj::point_view, optj::evaluation_state*) const override { return true; }
  bool compute_value(optj::point_view x, optj::evaluation_state*, double& value) override {
    value = distance(x);
    return true;
  }
  bool compute_gradient(optj::point_view x, optj::evaluation_state*, optj::gradient_view g) override {
    ++gradient_calls;
    double f = distance(x);
    g(0) = (x(0) - 2.0) / f;
    g(1) = (x(1) - 1.0) / f;
    return true;
  }
  bool compute_hessian(optj::point_view x, optj::evaluation_state*, optj::hessian_view h) override {
    double f = distance(x);
    double u = x(0) - 2.0;
    double v = x(1) - 1.0;
    h(0, 0) = (1.0 - u * u / (f * f)) / f;
    h(1, 0) = -u * v / (f * f * f);
    h(1, 1) = (1.0 - v * v / (f * f)) / f;
    return true;
  }
  std::int64_t num_constraints() const override { return 2 * p_; }
  bool compute_constraint_value(n_array_view<double, 1> c, optj::evaluation_state*, optj::point_view x) const override {
    for (long k = 0; k < p_; ++k) {
      c(k) = 1.2 - (std::cos(angle(k)) * x(0) + std::sin(angle(k)) * x(1));
      if (k == 0) {
        c(p_) = 1.0 - x(0) * x(0) - x(1) * x(1);
      } else {
        double u = x(0) - 0.3 * std::cos(angle(k));
        double v = x(1) - 0.3 * std::sin(angle(k));
        c(p_ + k) = 4.0 - u * u - v * v;
      }
    }
    return true;
  }
  bool compute_constraint_gradient_hessian(n_array_view<double, 2> g, n_array_view<double, 3> h,
                                           optj::evaluation_state*, optj::point_view x) const override {
    h.flat() = 0.0;
    for (long k = 0; k < p_; ++k) {
      g(0, k) = -std::cos(angle(k));
      g(1, k) = -std::sin(angle(k));
      double cx = k == 0 ? 0.0 : 0.3 * std::cos(angle(k));
      double cy = k == 0 ? 0.0 : 0.3 * std::sin(angle(k));
      g(0, p_ + k) = -2.0 * (x(0) - cx);
      g(1, p_ + k) = -2.0 * (x(1) - cy);
      h(0, 0, p_ + k) = -2.0;
      h(1, 1, p_ + k) = -2.0;
    }
    return true;
  }

  long gradient_calls = 0;

private:
  static double distance(optj::point_view x) {
    return std::sqrt(1.0 + (x(0) - 2.0) * (x(0) - 2.0) + (x(1) - 1.0) * (x(1) - 1.0));
  }
  double angle(long k) const { return 2.0 * M_PI * static_cast<double>(k) / static_cast<double>(p_); }
  long p_;
};

class trial_counter final : public ctrob::optimizer_observer {
public:
  trial_counter() : optimizer_observer(optb::trial_step_observation::observed) {}
  void on_trial_step_evaluation(optj::constrained_objective&, ctrob::trial_step_evaluation_event const&) const override {
    ++trials;
  }
  mutable long trials = 0;
};

class null_buffer final : public std::streambuf {
protected:
  int_type overflow(int_type c) override { return c; }
  std::streamsize xsputn(char const*, std::streamsize n) override { return n; }
};

void minimize_disc_polygon(benchmark::State& state) {
  long p = state.range(0);
  long m = 2 * p;
  // The sparse GLM fit's settings.
  ctro::optimizer_options options{
      1.0, {1e-5, 0.1, 1e-5, 1e-5, 1e-4}, {{{{}, 0.8}, {1e-5, 0.1, 1e-5, 1e-9, 1e-4}, 1e-10}, 1e-5, 0.8}};
  disc_polygon_problem objective(p);
  trial_counter counter;
  ctro::optimizer optimizer(options, &counter);
  n_array<double, 1> x(2);
  std::unique_ptr<optj::evaluation_state> evaluation_state;
  n_array<double, 1> cv(m);
  n_array<double, 2> cg(2, m);
  n_array<double, 3> ch(shape<3>{2, 2, m});
  n_array<double, 1> g(2);
  n_array<double, 2, linb::symmetric_structure> h(shape<2>{2, 2});
  n_array<double, 1> multipliers(2);
  n_array<std::int64_t, 1> active(2);
  null_buffer sink;
  auto* saved = std::cout.rdbuf(&sink);
  long runs = 0;
  double error = 0.0;
  for (auto _ : state) {
    x(0) = -0.5;
    x(1) = 0.5;
    ctro::optimizer_result result{x.view(),          &evaluation_state, cv.view(),     cg.view(), ch.view(), 0.0,
                                  g.view(),          h.view(),          multipliers.view(), active.view(), {}};
    optimizer.minimize(result, objective);
    benchmark::DoNotOptimize(result.value);
    ++runs;
    error = std::fmax(std::fabs(x(0) - 2.0 / std::sqrt(5.0)), std::fabs(x(1) - 1.0 / std::sqrt(5.0)));
  }
  std::cout.rdbuf(saved);
  // Each accepted step asks for the gradient once; the start point once more.
  state.counters["iterations"] = static_cast<double>(objective.gradient_calls - runs) / static_cast<double>(runs);
  state.counters["trials"] = static_cast<double>(counter.trials) / static_cast<double>(runs);
  state.counters["error"] = error;
}

BENCHMARK(minimize_disc_polygon)->Arg(10)->Arg(200)->Unit(benchmark::kMillisecond);

} // namespace
