// The Jeffreys-prior logistic fit (n = 10^4 samples, d = 10 features with an
// intercept) as the server answers it, beside the bias-reduced logistic fit
// of R's brglm2 (Debian package r-cran-brglm2) on the same data in the same
// run. Firth's mean bias reduction for the logistic link is the same
// estimate. The peer's time is its own timing of the fit alone; the
// counter vorn_over_peer is our median time over the peer's, and
// max_weight_difference the largest difference of the two estimates. On a
// shared machine run it with OPENBLAS_NUM_THREADS=1 (the peer inherits it):
// the library's threads then compete with nothing.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "computation_server/engine/fit_glm_map_request_processing.hpp"
#include "peer_timing.hpp"

namespace {

using namespace telka;

constexpr long sample_count = 10000;
constexpr long feature_count = 10;

csvpv1::fit_glm_map_request make_request() {
  std::mt19937_64 rng(44);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  csvpv1::fit_glm_map_request r{n_array<double, 2>(sample_count, feature_count), n_array<double, 1>(sample_count)};
  std::vector<double> beta(feature_count);
  for (auto& b : beta) b = normal(rng) / std::sqrt(static_cast<double>(feature_count));
  for (long i = 0; i < sample_count; ++i) {
    double u = 0.0;
    for (long j = 0; j < feature_count; ++j) {
      r.feature_matrix(i, j) = j == 0 ? 1.0 : normal(rng);
      u += beta[j] * r.feature_matrix(i, j);
    }
    r.target_vector(i) = uniform(rng) < 1.0 / (1.0 + std::exp(-u)) ? 1.0 : 0.0;
  }
  return r;
}

csvpv1::fit_glm_map_response fit(csvpv1::fit_glm_map_request const& request) {
  csvpv1::response response;
  csven::process_fit_glm_map_request(response, request);
  return std::get<csvpv1::fit_glm_map_response>(std::move(response));
}

void BM_jeffreys_fit(benchmark::State& state) {
  auto request = make_request();
  for (auto _ : state) {
    auto response = fit(request);
    benchmark::DoNotOptimize(response.weight_vector.data());
  }
}

double median_fit_seconds(csvpv1::fit_glm_map_request const& request, int repetitions) {
  return bench::median_seconds(repetitions, [&] {
    auto response = fit(request);
    benchmark::DoNotOptimize(response.weight_vector.data());
  });
}

void BM_jeffreys_brglm2(benchmark::State& state) {
  auto request = make_request();
  bench::scratch_directory directory;
  auto data = directory.file("data.csv");
  bench::write_csv(data, request.feature_matrix, request.target_vector);
  int repetitions = 5;
  // The median of five timed fits; the coefficients of the last one.
  auto command = bench::peer_command("Rscript", "brglm2_logistic.R", {data, std::to_string(repetitions)});
  auto peer = bench::run_peer(command);
  if (!peer.count("seconds")) {
    state.SkipWithError("Rscript with brglm2 did not run");
    return;
  }
  auto ours = fit(request);
  double difference = 0.0;
  for (long j = 0; j < feature_count; ++j)
    difference = std::max(difference, std::fabs(ours.weight_vector(j) - peer["w" + std::to_string(j)]));
  double our_seconds = median_fit_seconds(request, repetitions);
  for (auto _ : state) state.SetIterationTime(peer["seconds"]);
  state.counters["vorn_over_peer"] = our_seconds / peer["seconds"];
  state.counters["max_weight_difference"] = difference;
}

} // namespace

BENCHMARK(BM_jeffreys_fit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_jeffreys_brglm2)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
