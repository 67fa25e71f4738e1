// The trust-region optimizer on the n-dimensional Rosenbrock function from
// (-1.2, 1, -1.2, 1, ...): time per minimization and the number of
// iterations (accepted steps) it takes.

#include <memory>

#include <benchmark/benchmark.h>

#include "n_array/n_array.hpp"
#include "optimization/algorithm/objective.hpp"
#include "trust_region/optimization/trust_region_optimizer.hpp"

namespace {

using namespace telka;

// Empty because rosenbrock recomputes everything from x, so no work is shared between the value,
// gradient and Hessian calls.
class no_state final : public optj::evaluation_state {};

// sum over i < n-1 of 100 (x_{i+1} - x_i^2)^2 + (1 - x_i)^2.
class rosenbrock final : public optj::objective {
public:
  std::unique_ptr<optj::evaluation_state> make_evaluation_state() const override {
    return std::make_unique<no_state>();
  }
  bool compute_evaluation_state(optj::point_view, optj::evaluation_state*) const override { return true; }
  bool compute_value(optj::point_view x, optj::evaluation_state*, double& value) override {
    long n = x.extent(0);
    value = 0.0;
    for (long i = 0; i + 1 < n; ++i) {
      double a = x(i + 1) - x(i) * x(i);
      double b = 1.0 - x(i);
      value += 100.0 * a * a + b * b;
    }
    return true;
  }
  bool compute_gradient(optj::point_view x, optj::evaluation_state*, optj::gradient_view g) override {
    long n = x.extent(0);
    g = 0.0;
    for (long i = 0; i + 1 < n; ++i) {
      double a = x(i + 1) - x(i) * x(i);
      // Each term touches two neighbouring coordinates, so interior entries collect two
      // contributions and g must be zeroed first. At x(i) = -1.2, x(i + 1) = 1, a is -0.44 and
      // this adds -211.2 - 4.4 = -215.6; the next line adds -88.
      g(i) += -400.0 * a * x(i) - 2.0 * (1.0 - x(i));
      g(i + 1) += 200.0 * a;
    }
    return true;
  }
  bool compute_hessian(optj::point_view x, optj::evaluation_state*, optj::hessian_view h) override {
    long n = x.extent(0);
    h = 0.0;
    for (long i = 0; i + 1 < n; ++i) {
      h(i, i) += 1200.0 * x(i) * x(i) - 400.0 * x(i + 1) + 2.0;
      // Only the entry below the diagonal is written, never its mirror h(i, i + 1).
      h(i + 1, i) += -400.0 * x(i);
      h(i + 1, i + 1) += 200.0;
    }
    return true;
  }
};

class step_counter final : public opttob::optimizer_observer {
public:
  step_counter() : optimizer_observer(opttob::observes_accept_step_evaluation) {}
  void on_accept_step_evaluation(optj::objective&, opttob::full_evaluation_event const&) const override { ++accepted; }
  // Mutable because the observer callback is const. It accumulates over all runs of one benchmark
  // call and is never reset between them.
  mutable long accepted = 0;
};

void minimize_rosenbrock(benchmark::State& state) {
  long n = state.range(0);
  constexpr double epsilon = 2.220446049250313e-16;
  opttr::optimizer_options options{1e-12, 1e-8, 1e-6, true, {0.0, 0.25, 0.75, 0.25, 2.0, 10 * epsilon}, epsilon};
  n_array<double, 1> x0(n);
  for (long i = 0; i < n; ++i) x0(i) = i % 2 == 0 ? -1.2 : 1.0;
  rosenbrock f;
  step_counter counter;
  opttr::optimizer optimizer(options, &counter);
  long runs = 0;
  bool converged = true;
  for (auto _ : state) {
    // x0 is reused unchanged, so the accepted steps can be averaged over the runs.
    auto result = optimizer.minimize(f, x0);
    converged = converged && result.converged;
    benchmark::DoNotOptimize(result.value);
    // Also the number of start-point notifications to subtract: 3 runs with 63 notifications give
    // (63 - 3) / 3 = 20 iterations.
    ++runs;
  }
  // The start point is notified too.
  state.counters["iterations"] = static_cast<double>(counter.accepted - runs) / static_cast<double>(runs);
  // A single run that fails to converge turns this to 0 for the whole measurement.
  state.counters["converged"] = converged ? 1.0 : 0.0;
}

BENCHMARK(minimize_rosenbrock)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

} // namespace
