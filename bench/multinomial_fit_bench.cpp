// Multinomial logistic fits with the ridge strength chosen by ALO-CV, as the
// server answers them, beside scikit-learn's LogisticRegressionCV (Cs = 10,
// cv = 5; Debian package python3-sklearn) on the same data in the same run:
// n = 2000 samples of p = 50 features in K = 3 and K = 10 classes, and the
// 1797 x 64 ten-class digits data bundled with scikit-learn (pixels / 16).
// Both fit a bias. The peer's time is its own timing of the fit alone
// (median of three); the counter vorn_over_peer is our median time over the
// peer's, and the processor times of both are counters too. Run it once with
// OPENBLAS_NUM_THREADS=1 and once without (the peer inherits the setting).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cmath>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "computation_server/engine/fit_glm_request_processing.hpp"
#include "peer_timing.hpp"

namespace {

using namespace telka;

constexpr int repetitions = 3;

// Samples of class i mod K, the features j with j mod K equal to the class
// shifted by 0.6.
csvpv1::fit_glm_request make_synthetic_request(long n, long p, long classes) {
  std::mt19937_64 rng(43);
  std::normal_distribution<double> normal(0.0, 1.0);
  csvpv1::fit_glm_request r;
  r.feature_matrix = n_array<double, 2>(n, p);
  r.target_vector = n_array<double, 1>(n);
  for (long i = 0; i < n; ++i) {
    long label = i % classes;
    for (long j = 0; j < p; ++j) r.feature_matrix(i, j) = normal(rng) + (j % classes == label ? 0.6 : 0.0);
    r.target_vector(i) = static_cast<double>(label);
  }
  return r;
}

// The digits data as scikit-learn loads it, written by the peer's Python to
// a file and read back; an empty request when that fails.
csvpv1::fit_glm_request make_digits_request(bench::scratch_directory const& directory) {
  auto path = directory.file("digits.csv");
  auto written = bench::run_peer(
      "/usr/bin/python3 -c '\n"
      "import numpy as np\n"
      "from sklearn.datasets import load_digits\n"
      "d = load_digits()\n"
      "np.savetxt(\"" + path + "\", np.column_stack([d.data / 16.0, d.target]), delimiter=\",\", fmt=\"%.17g\")\n"
      "print(\"rows\", d.data.shape[0])\n"
      "' 2>/dev/null");
  csvpv1::fit_glm_request r;
  if (!written.count("rows")) return r;
  std::vector<std::vector<double>> rows;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    std::vector<double> row;
    std::istringstream fields(line);
    for (std::string field; std::getline(fields, field, ',');) row.push_back(std::stod(field));
    rows.push_back(std::move(row));
  }
  if (rows.empty()) return r;
  long n = static_cast<long>(rows.size()), p = static_cast<long>(rows[0].size()) - 1;
  r.feature_matrix = n_array<double, 2>(n, p);
  r.target_vector = n_array<double, 1>(n);
  for (long i = 0; i < n; ++i) {
    for (long j = 0; j < p; ++j) r.feature_matrix(i, j) = rows[i][j];
    r.target_vector(i) = rows[i][p];
  }
  return r;
}

csvpv1::fit_glm_response fit(csvpv1::fit_glm_request const& request) {
  csvpv1::response response;
  csven::process_fit_glm_request(response, request);
  return std::get<csvpv1::fit_glm_response>(std::move(response));
}

void prepare(csvpv1::fit_glm_request& request) {
  request.loss_link = csvpv1::loss_link_t::multinomial_logistic;
  request.regularizer = csvpv1::regularizer_t::ridge;
  request.with_bias = true;
}

// Our fits timed one by one, and the peer's on the same data.
void fit_beside_peer(benchmark::State& state, csvpv1::fit_glm_request request) {
  if (request.target_vector.size() == 0) {
    state.SkipWithError("python3 with scikit-learn did not run");
    return;
  }
  prepare(request);
  bench::scratch_directory directory;
  auto data = directory.file("data.csv");
  bench::write_csv(data, request.feature_matrix, request.target_vector);
  std::string command =
      "/usr/bin/python3 -c '\n"
      "import time, warnings, numpy as np\n"
      "from sklearn.linear_model import LogisticRegressionCV\n"
      "warnings.filterwarnings(\"ignore\")\n"
      "d = np.loadtxt(\"" + data + "\", delimiter=\",\")\n"
      "X, y = d[:, :-1], d[:, -1]\n"
      "t, c = [], []\n"
      "for _ in range(" + std::to_string(repetitions) + "):\n"
      "    start, cpu = time.perf_counter(), time.process_time()\n"
      "    m = LogisticRegressionCV(Cs=10, cv=5).fit(X, y)\n"
      "    t.append(time.perf_counter() - start); c.append(time.process_time() - cpu)\n"
      "print(\"seconds\", sorted(t)[len(t) // 2])\n"
      "print(\"cpu_seconds\", sorted(c)[len(c) // 2])\n"
      "print(\"peer_C\", m.C_[0])\n"
      "' 2>/dev/null";
  auto peer = bench::run_peer(command);
  if (!peer.count("seconds")) {
    state.SkipWithError("python3 with scikit-learn did not run");
    return;
  }
  std::vector<double> seconds, cpu_seconds;
  double theta = 0.0;
  for (int k = 0; k < repetitions; ++k) {
    auto start = std::chrono::steady_clock::now();
    std::clock_t cpu = std::clock();
    auto response = fit(request);
    cpu_seconds.push_back(static_cast<double>(std::clock() - cpu) / CLOCKS_PER_SEC);
    seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    theta = response.hyperparameter_vector.size() > 0 ? response.hyperparameter_vector[0] : 0.0;
  }
  std::sort(seconds.begin(), seconds.end());
  std::sort(cpu_seconds.begin(), cpu_seconds.end());
  double ours = seconds[seconds.size() / 2];
  for (auto _ : state) state.SetIterationTime(ours);
  state.counters["peer_seconds"] = peer["seconds"];
  state.counters["vorn_over_peer"] = ours / peer["seconds"];
  // Processor time of all threads, ours and the peer's: on a loaded machine
  // the wall-clock ratio measures the load as much as the fits.
  state.counters["cpu_seconds"] = cpu_seconds[cpu_seconds.size() / 2];
  state.counters["peer_cpu_seconds"] = peer["cpu_seconds"];
  state.counters["theta"] = theta;
  state.counters["peer_C"] = peer["peer_C"];
}

void BM_multinomial_fit_chosen(benchmark::State& state) {
  fit_beside_peer(state, make_synthetic_request(state.range(0), state.range(1), state.range(2)));
}

void BM_multinomial_fit_chosen_digits(benchmark::State& state) {
  bench::scratch_directory directory;
  fit_beside_peer(state, make_digits_request(directory));
}

} // namespace

// Arguments: n, p, K.
BENCHMARK(BM_multinomial_fit_chosen)
    ->Args({2000, 50, 3})
    ->Args({2000, 50, 10})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);
BENCHMARK(BM_multinomial_fit_chosen_digits)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
