// The O(n^3) stages of one Gaussian-process evaluation, each beside the two
// library calls that measure the machine in the same run: one n x n x n
// general product (dgemm, 2 n^3 operations) and one Cholesky factorization
// (dpotrf, n^3 / 3). Data: n points uniform in the 5-dimensional unit cube
// with Friedman #1 targets, squared-exponential kernel, a constant
// regressor, at (l, eta) = (1.28, 0.0011), near the MAP optimum.
//
// Each benchmark reports its median time; counters:
// - gflops: the stage's nominal operations (given beside each) per second;
// - dgemm_rate: that rate over dgemm's, measured in the same run;
// - cholesky_times: the time in units of one dpotrf of the same order.
// The value and gradient evaluations count their nominal 2 n^3 and 5 n^3;
// the whole fit counts none (its gflops are 0).
// Run with OPENBLAS_NUM_THREADS=1 for the one-thread figures.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <iostream>
#include <sstream>
#include <random>

#include "gaussian_process/covariance/rbf_covariance_function.hpp"
#include "computation_server/engine/gp_fit_settings.hpp"
#include "gaussian_process/gradient_hessian_workspace.hpp"
#include "gaussian_process/model/map_model.hpp"
#include "gaussian_process/value_workspace.hpp"
#include "linear_algebra/blocked_cholesky.hpp"
#include "linear_algebra/product/full_symmetric.hpp"
#include "math_backend/blas/blas.hpp"
#include "math_backend/lapack/lapack.hpp"
#include "n_array/type/n_array.hpp"

namespace {

using namespace telka;
using bast::matrix_operation_t;
using bast::uplo_t;

double seconds_of(std::function<void()> const& run) {
  auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A symmetric positive definite n x n matrix (both triangles): a kernel
// matrix plus a ridge.
n_array<double, 2> spd_matrix(long n) {
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  std::vector<double> x(static_cast<std::size_t>(n));
  for (auto& v : x) v = uniform(rng);
  n_array<double, 2> a(n, n);
  for (long j = 0; j < n; ++j) {
    for (long i = 0; i < n; ++i) a(i, j) = std::exp(-0.5 * (x[i] - x[j]) * (x[i] - x[j])) + (i == j ? 0.1 : 0.0);
  }
  return a;
}

// The machine's yardsticks at order n, timed once each.
struct yardsticks {
  double dgemm = 0.0;
  double dpotrf = 0.0;
};

yardsticks measure_yardsticks(long n) {
  auto a = spd_matrix(n);
  n_array<double, 2> b(n, n), c(n, n);
  b.assign(a);
  c.assign(a);
  yardsticks y;
  y.dgemm = seconds_of([&] {
    mbkbls::gemm(matrix_operation_t::none, matrix_operation_t::none, n, n, n, 1.0, a.data(), n, b.data(), n, 0.0,
                 c.data(), n);
  });
  y.dpotrf = seconds_of([&] { mbklpk::potrf(uplo_t::lower, n, b.data(), n); });
  return y;
}

// Times `stage` (after `prepare`, untimed) once per iteration beside the
// yardsticks; `flops` is its nominal operation count.
void run_stage(benchmark::State& state, double flops, std::function<void()> const& prepare,
               std::function<void()> const& stage) {
  long n = state.range(0);
  auto y = measure_yardsticks(n);
  double total = 0.0;
  for (auto _ : state) {
    prepare();
    double s = seconds_of(stage);
    state.SetIterationTime(s);
    total += s;
  }
  double seconds = total / static_cast<double>(state.iterations());
  double dn = static_cast<double>(n);
  state.counters["gflops"] = flops / seconds / 1e9;
  state.counters["dgemm_rate"] = (flops / seconds) / (2.0 * dn * dn * dn / y.dgemm);
  state.counters["cholesky_times"] = seconds / y.dpotrf;
  state.counters["dgemm_s"] = y.dgemm;
  state.counters["dpotrf_s"] = y.dpotrf;
}

double cube(long n) { return static_cast<double>(n) * static_cast<double>(n) * static_cast<double>(n); }

void BM_dgemm(benchmark::State& state) {
  long n = state.range(0);
  auto a = spd_matrix(n);
  n_array<double, 2> c(n, n);
  run_stage(state, 2.0 * cube(n), [] {}, [&] {
    mbkbls::gemm(matrix_operation_t::none, matrix_operation_t::none, n, n, n, 1.0, a.data(), n, a.data(), n, 0.0,
                 c.data(), n);
  });
}

void BM_dpotrf(benchmark::State& state) {
  long n = state.range(0);
  auto a = spd_matrix(n);
  n_array<double, 2> c(n, n);
  run_stage(state, cube(n) / 3.0, [&] { c.assign(a); }, [&] { mbklpk::potrf(uplo_t::lower, n, c.data(), n); });
}

void BM_blocked_cholesky(benchmark::State& state) {
  long n = state.range(0);
  auto a = spd_matrix(n);
  n_array<double, 2> c(n, n);
  run_stage(state, cube(n) / 3.0, [&] { c.assign(a); },
            [&] { lind::compute_inplace_blocked_cholesky(c.view().as<linb::symmetric_structure>()); });
}

void BM_syrk(benchmark::State& state) {
  long n = state.range(0);
  auto a = spd_matrix(n);
  n_array<double, 2> c(n, n);
  run_stage(state, cube(n), [] {}, [&] { linp::inplace_symmetric_square(c.view(), a.cview()); });
}

void BM_congruence(benchmark::State& state) {
  long n = state.range(0);
  auto a = spd_matrix(n);
  n_array<double, 2> l(n, n), c(n, n);
  l.assign(a);
  mbklpk::potrf(uplo_t::lower, n, l.data(), n);
  run_stage(state, cube(n), [&] { c.assign(a); },
            [&] { linp::inplace_inverse_factor_congruence(c.view(), l.cview()); });
}

void BM_inverse_gram(benchmark::State& state) {
  long n = state.range(0);
  auto a = spd_matrix(n);
  n_array<double, 2> l(n, n), c(n, n);
  l.assign(a);
  mbklpk::potrf(uplo_t::lower, n, l.data(), n);
  run_stage(state, 2.0 * cube(n) / 3.0, [&] { c.assign(l); }, [&] { linp::inplace_inverse_factor_gram(c.view()); });
}

void BM_trace_products(benchmark::State& state) {
  long n = state.range(0);
  auto a = spd_matrix(n);
  // Five traces against one matrix: what the gradient's largest pass reads.
  run_stage(state, 5.0 * static_cast<double>(n) * static_cast<double>(n), [] {}, [&] {
    auto t = linp::symmetric_trace_products<5>(a.cview(), {a.cview(), a.cview(), a.cview(), a.cview(), a.cview()});
    benchmark::DoNotOptimize(t);
  });
}

// The Friedman #1 problem of n points with a constant regressor.
struct friedman {
  gprcv::rbf_covariance_function kernel;
  n_array<double, 2> x;
  n_array<double, 1> y;
  n_array<double, 2> h;
  gprsp::problem_descriptor problem;

  explicit friedman(long n) : x(5, n), y(n), h(1, n) {
    std::mt19937_64 rng(0);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    std::normal_distribution<double> normal(0.0, 1.0);
    for (long i = 0; i < n; ++i) {
      for (long k = 0; k < 5; ++k) x(k, i) = uniform(rng);
      y(i) = 10.0 * std::sin(M_PI * x(0, i) * x(1, i)) + 20.0 * (x(2, i) - 0.5) * (x(2, i) - 0.5) + 10.0 * x(3, i) +
             5.0 * x(4, i) + normal(rng);
      h(0, i) = 1.0;
    }
    problem = {&kernel, y.cview(), x.cview(), h.cview()};
  }
};

constexpr double length_scale = 1.28;
constexpr double noise_ratio = 0.0011;

// The problem of n points and a value workspace set up for it.
struct evaluation_setup {
  friedman f;
  std::pmr::monotonic_buffer_resource buffer;
  memmg::managed_ptr<gprcv::covariance_function_workspace> covariance;
  gprpt::value_workspace ws;

  explicit evaluation_setup(long n) : f(n) { gprpt::setup_value_workspace(ws, covariance, &buffer, f.problem); }
  void compute_value() { gprpt::compute_value_workspace(ws, f.problem, length_scale, noise_ratio); }
};

void BM_value_evaluation(benchmark::State& state) {
  long n = state.range(0);
  evaluation_setup e(n);
  run_stage(state, 2.0 * cube(n), [] {}, [&] { e.compute_value(); });
}

void BM_gradient_evaluation(benchmark::State& state) {
  long n = state.range(0);
  evaluation_setup e(n);
  gprpt::gradient_hessian_workspace gw;
  gprpt::setup_gradient_hessian_workspace(gw, &e.buffer);
  gprpt::gradient_scratch scratch;
  run_stage(state, 5.0 * cube(n), [&] { e.compute_value(); },
            [&] { gprpt::compute_gradient_hessian_workspace(gw, e.ws, e.f.problem, length_scale, scratch); });
}

// The whole MAP fit from the engine's start, as the server runs it.
void BM_map_fit(benchmark::State& state) {
  long n = state.range(0);
  friedman f(n);
  gprm::map_model_options options{.log_parameter_posterior = false, .optimizer = csven::make_gp_optimizer_options()};
  std::ostringstream sink;
  auto* previous = std::cout.rdbuf(sink.rdbuf());
  run_stage(state, 0.0, [] {}, [&] {
    auto scope = make_scoped_allocator();
    gprm::map_model model;
    gprm::setup_map_model(model, scope, 2, n, 1);
    model.hyperparameters(0) = 2.0;
    model.hyperparameters(1) = 0.05;
    gprm::map_model_descriptor(options).fit(model, f.problem);
  });
  std::cout.rdbuf(previous);
}

} // namespace

#define STAGE(name) BENCHMARK(name)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3)
STAGE(BM_dgemm);
STAGE(BM_dpotrf);
STAGE(BM_blocked_cholesky);
STAGE(BM_syrk);
STAGE(BM_congruence);
STAGE(BM_inverse_gram);
STAGE(BM_trace_products);
STAGE(BM_value_evaluation);
STAGE(BM_gradient_evaluation);
BENCHMARK(BM_map_fit)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
