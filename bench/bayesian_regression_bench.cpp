// Bayesian linear regression with the ridge strength integrated out
// (n = 10^4 samples, p = 100 features) as the server answers it, beside
// scikit-learn's BayesianRidge (Debian package python3-sklearn) on the same
// data in the same run. The peer maximizes the evidence over its two
// precisions instead of integrating, so only the times compare; the peer's
// time is its own timing of the fit alone (median of five), and the counter
// vorn_over_peer is our median time over the peer's. On a shared machine
// run it with OPENBLAS_NUM_THREADS=1 (the peer inherits it).
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "computation_server/engine/fit_bayesian_glm_request_processing.hpp"
#include "peer_timing.hpp"

namespace {

using namespace telka;

constexpr long sample_count = 10000;
constexpr long feature_count = 100;

csvpv1::fit_bayesian_glm_request make_request() {
  std::mt19937_64 rng(45);
  std::normal_distribution<double> normal(0.0, 1.0);
  csvpv1::fit_bayesian_glm_request r{n_array<double, 2>(sample_count, feature_count),
                                     n_array<double, 1>(sample_count)};
  std::vector<double> beta(feature_count);
  for (auto& b : beta) b = normal(rng) / std::sqrt(static_cast<double>(feature_count));
  for (long i = 0; i < sample_count; ++i) {
    double u = 0.0;
    for (long j = 0; j < feature_count; ++j) {
      r.feature_matrix(i, j) = normal(rng);
      u += beta[j] * r.feature_matrix(i, j);
    }
    r.target_vector(i) = u + 0.5 * normal(rng);
  }
  return r;
}

csvpv1::fit_bayesian_glm_response fit(csvpv1::fit_bayesian_glm_request const& request) {
  csvpv1::response response;
  csven::process_fit_bayesian_glm_request(response, request);
  return std::get<csvpv1::fit_bayesian_glm_response>(std::move(response));
}

void BM_bayesian_regression(benchmark::State& state) {
  auto request = make_request();
  for (auto _ : state) {
    auto response = fit(request);
    benchmark::DoNotOptimize(response.weight_vector.data());
  }
}

void BM_bayesian_ridge_sklearn(benchmark::State& state) {
  auto request = make_request();
  bench::scratch_directory directory;
  auto data = directory.file("data.csv");
  bench::write_csv(data, request.feature_matrix, request.target_vector);
  int repetitions = 5;
  auto command = bench::peer_command("/usr/bin/python3", "bayesian_ridge.py", {data, std::to_string(repetitions)});
  auto peer = bench::run_peer(command);
  if (!peer.count("seconds")) {
    state.SkipWithError("python3 with scikit-learn did not run");
    return;
  }
  double noise_variance = 0.0;
  double ours = bench::median_seconds(repetitions, [&] { noise_variance = fit(request).noise_variance; });
  for (auto _ : state) state.SetIterationTime(peer["seconds"]);
  state.counters["vorn_over_peer"] = ours / peer["seconds"];
  state.counters["noise_variance"] = noise_variance;
  state.counters["peer_noise_variance"] = peer["noise_variance"];
}

} // namespace

BENCHMARK(BM_bayesian_regression)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_bayesian_ridge_sklearn)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
