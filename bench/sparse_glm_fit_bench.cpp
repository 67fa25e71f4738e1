// The sparse GLM fit (n = 1000 samples, p = 20 features, squared error with
// the elastic net, both penalties chosen by ALO-CV over sign regions) as the
// server answers it, beside scikit-learn's ElasticNetCV (Debian package
// python3-sklearn; 5-fold cross-validation over 5 l1 ratios and its default
// path of 100 penalties) on the same data in the same run, and beside the
// least work the arithmetic of any such fit needs: one QR decomposition of
// the feature matrix. Every math-library call of this size runs on one
// thread under the library's call-size policy, whatever threads it started
// with; the peer's argument is its BLAS thread count: 1, or 0 for the
// library's default. Run the program with OPENBLAS_NUM_THREADS=1 to keep
// both sides on one thread throughout. The peer's time is its own timing of
// the fit alone (median of five), and the counter vorn_over_peer is our
// median time over the peer's. The fit's trace lines are discarded while it
// runs.
#include <benchmark/benchmark.h>

#include <iostream>
#include <random>
#include <sstream>
#include <string>

#include "base/memory/scoped_allocator.hpp"
#include "computation_server/engine/fit_sparse_glm_request_processing.hpp"
#include "linear_algebra/decomposition.hpp"
#include "peer_timing.hpp"

namespace {

using namespace telka;

constexpr long sample_count = 1000;
constexpr long feature_count = 20;

// Half the features carry the signal, the rest are noise.
csvpv1::fit_glm_request make_request() {
  std::mt19937_64 rng(46);
  std::normal_distribution<double> normal(0.0, 1.0);
  csvpv1::fit_glm_request r;
  r.loss_link = csvpv1::loss_link_t::l2;
  r.regularizer = csvpv1::regularizer_t::pseudo_elastic_net;
  r.normalize_features = true;
  r.with_bias = true;
  r.feature_matrix = n_array<double, 2>(sample_count, feature_count);
  r.target_vector = n_array<double, 1>(sample_count);
  for (long i = 0; i < sample_count; ++i) {
    double u = 1.0;
    for (long j = 0; j < feature_count; ++j) {
      r.feature_matrix(i, j) = normal(rng);
      if (j % 2 == 0) u += r.feature_matrix(i, j) / (1.0 + static_cast<double>(j));
    }
    r.target_vector(i) = u + normal(rng);
  }
  return r;
}

// The fit with its trace lines sent nowhere.
csvpv1::fit_sparse_glm_response fit(csvpv1::fit_glm_request const& request) {
  std::ostringstream sink;
  auto* trace = std::cout.rdbuf(sink.rdbuf());
  csvpv1::response response;
  csven::process_fit_sparse_glm_request(response, request);
  std::cout.rdbuf(trace);
  return std::get<csvpv1::fit_sparse_glm_response>(std::move(response));
}

void BM_sparse_glm_fit(benchmark::State& state) {
  auto request = make_request();
  for (auto _ : state) {
    auto response = fit(request);
    benchmark::DoNotOptimize(response.aloocv_value);
    state.counters["nonzero_weights"] = static_cast<double>(response.weight_matrix.values().extent());
  }
}

void BM_sparse_glm_qr(benchmark::State& state) {
  auto request = make_request();
  for (auto _ : state) {
    auto scope = make_scoped_allocator();
    auto qr = lind::compute_qr_decomposition(scope, request.feature_matrix.cview());
    benchmark::DoNotOptimize(qr.second.data());
  }
}

void BM_elastic_net_cv_sklearn(benchmark::State& state) {
  auto request = make_request();
  bench::scratch_directory directory;
  auto data = directory.file("data.csv");
  bench::write_csv(data, request.feature_matrix, request.target_vector);
  int repetitions = 5;
  std::string environment = state.range(0) > 0 ? "OPENBLAS_NUM_THREADS=" + std::to_string(state.range(0)) + " " : "";
  std::string command =
      environment +
      "/usr/bin/python3 -c '\n"
      "import time, numpy as np\n"
      "from sklearn.linear_model import ElasticNetCV\n"
      "d = np.loadtxt(\"" + data + "\", delimiter=\",\")\n"
      "X, y = d[:, :-1], d[:, -1]\n"
      "t = []\n"
      "for _ in range(" + std::to_string(repetitions) + "):\n"
      "    start = time.perf_counter()\n"
      "    m = ElasticNetCV(l1_ratio=[0.1, 0.5, 0.7, 0.9, 1.0], cv=5).fit(X, y)\n"
      "    t.append(time.perf_counter() - start)\n"
      "print(\"seconds\", sorted(t)[len(t) // 2])\n"
      "print(\"nonzero_weights\", np.count_nonzero(m.coef_))\n"
      "' 2>/dev/null";
  auto peer = bench::run_peer(command);
  if (!peer.count("seconds")) {
    state.SkipWithError("python3 with scikit-learn did not run");
    return;
  }
  double nonzero = 0.0;
  double ours = bench::median_seconds(repetitions, [&] {
    nonzero = static_cast<double>(fit(request).weight_matrix.values().extent());
  });
  for (auto _ : state) state.SetIterationTime(peer["seconds"]);
  state.counters["vorn_over_peer"] = ours / peer["seconds"];
  state.counters["nonzero_weights"] = nonzero;
  state.counters["peer_nonzero_weights"] = peer["nonzero_weights"];
}

} // namespace

BENCHMARK(BM_sparse_glm_fit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sparse_glm_qr)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_elastic_net_cv_sklearn)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
