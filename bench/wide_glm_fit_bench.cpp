// Wide multinomial fits (more weights than samples) with the ridge strength
// chosen by ALO-CV, as the server answers them, beside scikit-learn's
// LogisticRegressionCV (Cs = 10, cv = 5; bench/peers/logistic_cv.py) on the
// same data in the same run; and one inner weight fit alone at a fixed
// strength (theta = 1) beside LogisticRegression(C = 1 / (2 theta^2))
// (bench/peers/logistic_fit.py), with the dense-Hessian path of the same fit
// as a second reference where it fits in minutes. Data: X standard normal, 15 nonzero true
// weights per class, classes by the largest of X w plus Gumbel noise; both
// fit a bias. The fit's figure is, on both sides alike, the median of three
// fits after one untimed fit in the same process (the peer's in its own
// Python process): our first fit in a fresh process is timed too, as the
// counters cold_seconds and cold_over_peer. The counter vorn_over_peer is
// our median over the peer's, and the processor times of both (ours of
// the median fit) are counters too. A request the server refuses (for
// memory) is reported as an error with its message. Run it once with
// OPENBLAS_NUM_THREADS=1 and once without (the peer inherits the setting).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <exception>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "base/system/panic.hpp"
#include "computation_server/engine/fit_glm_request_processing.hpp"
#include "glm/algorithm/variable_mapper_utility.hpp"
#include "glm/model/glm_fit_options.hpp"
#include "glm/objective/glm_loss_objective.hpp"
#include "glm/support/wide_multinomial_problem.hpp"
#include "model/loss_link/multinomial_logistic_loss_link.hpp"
#include "model/regularizer/ridge_regularizer.hpp"
#include "trust_region/optimization/trust_region_optimizer.hpp"
#include "peer_timing.hpp"

namespace {

using namespace telka;

constexpr int peer_repetitions = 3;

csvpv1::fit_glm_request make_request(long n, long p, long classes, csvpv1::loss_link_t link) {
  std::mt19937_64 rng(0);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::extreme_value_distribution<double> gumbel(0.0, 1.0);
  csvpv1::fit_glm_request r;
  r.loss_link = link;
  r.regularizer = csvpv1::regularizer_t::ridge;
  r.normalize_features = true;
  r.with_bias = true;
  r.feature_matrix = n_array<double, 2>(n, p);
  r.target_vector = n_array<double, 1>(n);
  for (long j = 0; j < p; ++j)
    for (long i = 0; i < n; ++i) r.feature_matrix(i, j) = normal(rng);
  std::vector<double> w(static_cast<std::size_t>(p * classes), 0.0);
  for (long k = 0; k < 15 && k < p; ++k)
    for (long c = 0; c < classes; ++c) w[static_cast<std::size_t>(k * classes + c)] = 2.0 * normal(rng);
  for (long i = 0; i < n; ++i) {
    long best = 0;
    double best_score = -INFINITY;
    for (long c = 0; c < classes; ++c) {
      double score = gumbel(rng);
      for (long k = 0; k < 15 && k < p; ++k) score += r.feature_matrix(i, k) * w[static_cast<std::size_t>(k * classes + c)];
      if (score > best_score) best_score = score, best = c;
    }
    r.target_vector(i) = static_cast<double>(best);
  }
  return r;
}

struct fit_timing {
  double seconds = 0.0;
  double cpu_seconds = 0.0;
  std::string error; // a refusal's message; empty when answered
};

// One fit as the server answers the request, timed.
fit_timing time_fit(csvpv1::fit_glm_request const& request, csvpv1::response& response) {
  fit_timing timing;
  auto start = std::chrono::steady_clock::now();
  std::clock_t cpu = std::clock();
  try {
    // A refusal (for memory) fails the request as the server would answer it.
    bassy::panic_recovery_scope recovery;
    csven::process_fit_glm_request(response, request);
  } catch (bassy::panic_error const& e) {
    timing.error = e.what();
  } catch (std::exception const& e) {
    timing.error = e.what();
  }
  timing.cpu_seconds = static_cast<double>(std::clock() - cpu) / CLOCKS_PER_SEC;
  timing.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return timing;
}

void BM_wide_multinomial_fit(benchmark::State& state) {
  auto link = state.range(3) == 1 ? csvpv1::loss_link_t::multinomial_logistic
                                  : csvpv1::loss_link_t::multinomial_logistic_baseline;
  auto request = make_request(state.range(0), state.range(1), state.range(2), link);
  bench::scratch_directory directory;
  auto data = directory.file("data.f64");
  bench::write_binary(data, request.feature_matrix, request.target_vector);
  auto peer = bench::run_peer(bench::peer_command("/usr/bin/python3", "logistic_cv.py",
                                                  {data, std::to_string(state.range(0)),
                                                   std::to_string(state.range(1)),
                                                   std::to_string(peer_repetitions)}));
  if (!peer.count("seconds")) {
    state.SkipWithError("python3 with scikit-learn did not run");
    return;
  }
  // The cold fit, then the timed ones; each answers the same request.
  std::vector<fit_timing> timings;
  csvpv1::response response;
  for (int fit = 0; fit <= peer_repetitions; ++fit) {
    auto timing = time_fit(request, response);
    if (!timing.error.empty()) {
      state.SkipWithError(timing.error.c_str());
      return;
    }
    timings.push_back(timing);
  }
  auto const* fitted = std::get_if<csvpv1::fit_glm_response>(&response);
  if (fitted == nullptr) {
    state.SkipWithError("the server answered with an error");
    return;
  }
  double cold = timings.front().seconds;
  std::vector<fit_timing> warm(timings.begin() + 1, timings.end());
  std::sort(warm.begin(), warm.end(), [](fit_timing const& a, fit_timing const& b) { return a.seconds < b.seconds; });
  auto const& median = warm[warm.size() / 2];
  double ours = median.seconds;
  for (auto _ : state) state.SetIterationTime(ours);
  state.counters["peer_seconds"] = peer["seconds"];
  state.counters["vorn_over_peer"] = ours / peer["seconds"];
  state.counters["cold_seconds"] = cold;
  state.counters["cold_over_peer"] = cold / peer["seconds"];
  state.counters["cpu_seconds"] = median.cpu_seconds;
  state.counters["peer_cpu_seconds"] = peer["cpu_seconds"];
  state.counters["theta"] = fitted->hyperparameter_vector.size() > 0 ? fitted->hyperparameter_vector[0] : 0.0;
  state.counters["peer_C"] = peer["peer_C"];
}

double time_inner_fit(opttr::optimizer const& optimizer, optj::objective& objective, long m, bool& converged) {
  n_array<double, 1> start({m}, 0.0);
  auto begin = std::chrono::steady_clock::now();
  auto result = opttr::minimize(optimizer, objective, start.cview());
  converged = result.converged;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

// Arguments: n, p, K, and whether the dense path is timed too.
void BM_wide_inner_fit(benchmark::State& state) {
  long n = state.range(0), p = state.range(1), classes = state.range(2);
  auto request = make_request(n, p, classes, csvpv1::loss_link_t::multinomial_logistic);
  bench::scratch_directory directory;
  auto data = directory.file("data.f64");
  bench::write_binary(data, request.feature_matrix, request.target_vector);
  double theta = 1.0;
  auto peer = bench::run_peer(bench::peer_command(
      "/usr/bin/python3", "logistic_fit.py",
      {data, std::to_string(n), std::to_string(p), std::to_string(1.0 / (2.0 * theta * theta)),
       std::to_string(peer_repetitions)}));
  if (!peer.count("seconds")) {
    state.SkipWithError("python3 with scikit-learn did not run");
    return;
  }
  // Observations as columns, the bias row last.
  n_array<double, 2> x(p + 1, n);
  for (long i = 0; i < n; ++i) {
    for (long f = 0; f < p; ++f) x(f, i) = request.feature_matrix(i, f);
    x(p, i) = 1.0;
  }
  mdll::multinomial_logistic_loss_link link(classes, 0);
  mdlr::ridge_regularizer ridge(glma::make_variable_mapper(mdlspc::variable_mapper{}, p, true, false, classes, classes));
  glmj::glm_loss_objective objective(link, ridge, x.cview(), request.target_vector.cview());
  objective.set_lambda_vector(n_array<double, 1>({1}, theta).cview());
  opttr::optimizer optimizer(glmm::glm_fit_options{}.inner_optimizer);
  long m = ridge.domain_extent();
  bool converged = false;
  double ours = time_inner_fit(optimizer, objective, m, converged);
  if (!converged) {
    state.SkipWithError("the inner fit did not converge");
    return;
  }
  for (auto _ : state) state.SetIterationTime(ours);
  state.counters["peer_seconds"] = peer["seconds"];
  state.counters["vorn_over_peer"] = ours / peer["seconds"];
  if (state.range(3) != 0) {
    glmtest::dense_path_objective dense(objective);
    bool dense_converged = false;
    state.counters["dense_path_seconds"] = time_inner_fit(optimizer, dense, m, dense_converged);
  }
}

} // namespace

// Arguments: n, p, K, loss link (1: a predictor per class; 2: the last class
// the reference). Four fits each (one cold, three timed).
BENCHMARK(BM_wide_multinomial_fit)
    ->Args({100, 500, 3, 1})
    ->Args({100, 1000, 3, 1})
    ->Args({200, 2000, 2, 1})
    ->Args({200, 2000, 2, 2})
    ->Args({200, 5000, 3, 1})
    ->Args({200, 10000, 3, 1})
    ->Args({200, 20000, 3, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

// Arguments: n, p, K, whether the dense path is timed too (only where its
// m x m Hessians fit in memory and minutes).
BENCHMARK(BM_wide_inner_fit)
    ->Args({100, 500, 3, 1})
    ->Args({100, 1000, 3, 1})
    ->Args({200, 2000, 2, 1})
    ->Args({200, 5000, 3, 0})
    ->Args({200, 20000, 3, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);
