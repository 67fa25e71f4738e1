// Ridge regression with its hyperparameter chosen by ALO-CV, beside two
// programs on the same data in the same run (bench/peers/ridge_cv.py):
// scikit-learn's RidgeCV (Debian package python3-sklearn, 61 penalties on a
// log grid, efficient leave-one-out) and the least work the problem needs in
// numpy (one eigendecomposition of the smaller of the standardized Gram
// matrix and kernel, then the leave-one-out residual sum of squares
// minimized in log penalty by Brent's method). Tall shapes and wide ones
// (more features than observations, where the fit works on the n x n side). Each
// program times its own fit warm, as a process that serves many requests
// runs it: one untimed fit first, then the median of three (start-up and
// reading excluded). The first fit of a fresh process also fills the heap's
// fresh pages and the library's buffers; ours is reported on its own as
// `first_fit_s`. The benchmark's time is our median warm fit; the counters
// give the peers' times, the ratios and the penalties chosen on
// standardized features (n theta^2 for ours: the normalizer scales features
// to unit norm). Our fits run before the peers' program: right after that
// program ends, while the system takes back its memory, a fit of 100 x
// 20000 took 14 to 26 ms from one run to the next, against 15 to 17 ms
// before it.
//
// The peers inherit the environment: run once with OPENBLAS_NUM_THREADS=1
// and once without it for one and the default threads.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "glm/model/glm_regression_model_descriptor.hpp"
#include "model/loss_link/l2_loss_link.hpp"
#include "peer_timing.hpp"

namespace {

using namespace telka;

constexpr int repetitions = 3;

struct problem {
  n_array<double, 2> x; // n x p
  n_array<double, 1> y;
};

problem make_regression(long n, long p) {
  std::mt19937_64 rng(42);
  std::normal_distribution<double> normal(0.0, 1.0);
  problem r{n_array<double, 2>(n, p), n_array<double, 1>(n)};
  for (long k = 0; k < r.x.size(); ++k) r.x[k] = normal(rng);
  // Tall designs spread the signal over every feature; wide ones, as wide
  // data usually has it, put it on 15 of them.
  std::vector<double> beta(static_cast<std::size_t>(p), 0.0);
  if (p <= n) {
    for (auto& b : beta) b = normal(rng) / std::sqrt(static_cast<double>(p));
  } else {
    for (long j = 0; j < 15; ++j) beta[static_cast<std::size_t>(j * (p / 15))] = normal(rng);
  }
  for (long i = 0; i < n; ++i) {
    double s = 0.5;
    for (long j = 0; j < p; ++j) s += beta[j] * r.x(i, j);
    r.y[i] = s + normal(rng);
  }
  return r;
}

double fit_seconds(problem const& r, double& theta) {
  auto start = std::chrono::steady_clock::now();
  glmm::glm_regression_model_options options;
  options.loss_link_factory = [](long, long) { return std::make_shared<mdll::l2_loss_link>(); };
  glmm::glm_regression_model_descriptor descriptor(std::move(options));
  glmm::glm_regression_fit_result result;
  descriptor.fit(result, r.x.cview(), r.y.cview());
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  theta = result.hyperparameter_vector[0];
  return seconds;
}

void BM_ridge_beside_peers(benchmark::State& state) {
  long n = state.range(0), p = state.range(1);
  auto r = make_regression(n, p);
  bench::scratch_directory directory;
  auto data = directory.file("data.f64");
  bench::write_binary(data, r.x.cview(), r.y.cview());
  double theta = 0.0;
  double first = fit_seconds(r, theta);
  std::vector<double> seconds;
  for (int k = 0; k < repetitions; ++k) seconds.push_back(fit_seconds(r, theta));
  auto peer = bench::run_peer(bench::peer_command(
      "/usr/bin/python3", "ridge_cv.py", {data, std::to_string(n), std::to_string(p), std::to_string(repetitions)}));
  if (!peer.count("least_work_s") || !peer.count("ridgecv_s")) {
    state.SkipWithError("python3 with numpy, scipy and scikit-learn did not run");
    return;
  }
  std::sort(seconds.begin(), seconds.end());
  double ours = seconds[seconds.size() / 2];
  for (auto _ : state) state.SetIterationTime(ours);
  state.counters["first_fit_s"] = first;
  state.counters["least_work_s"] = peer["least_work_s"];
  state.counters["ridgecv_s"] = peer["ridgecv_s"];
  state.counters["over_least_work"] = ours / peer["least_work_s"];
  state.counters["over_ridgecv"] = ours / peer["ridgecv_s"];
  state.counters["penalty"] = static_cast<double>(n) * theta * theta;
  state.counters["least_work_penalty"] = peer["least_work_penalty"];
}

} // namespace

BENCHMARK(BM_ridge_beside_peers)
    ->Args({10000, 100})
    ->Args({100000, 100})
    ->Args({100, 1000})
    ->Args({100, 5000})
    ->Args({100, 20000})
    ->Args({200, 5000})
    ->Args({200, 20000})
    ->Args({500, 1000})
    ->Args({500, 5000})
    ->Args({500, 20000})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);
