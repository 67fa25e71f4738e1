// Gaussian-process predictions of 1000 new points on Friedman #1 data
// (make_friedman1(n, noise=1, random_state=0) for the fit,
// make_friedman1(1000, noise=1, random_state=1) for the new points, both
// drawn by bench/peers/gp_predict.py; squared-exponential kernel, one
// constant regressor), each through the engine's processing of the request
// (reading the predictor, checking it and predicting), beside in the same run
// - the peer: scikit-learn's GaussianProcessRegressor.predict on the same
//   points, mean only, with return_std=True and with return_cov=True
//   (peer_seconds, vorn_over_peer);
// - for the Bayesian mixture (n = 400, the interpolation tolerance 1e-3),
//   the least work its arithmetic needs, timed in numpy in place: one
//   distance matrix, then per retained point one scaled exponential pass over
//   the n x 1000 block and one matrix-vector product, and for the densities
//   one level-3 triangular solve of the block (least_seconds,
//   vorn_over_least); for the MAP density (n = 1000) the least work of its
//   precision factor: one triangular solve and one symmetric rank-n product
//   of the n x 1000 block, one Cholesky factorization and one triangular
//   inverse of order 1000, after the exponentials.
// Counters also give the number of mixture components, and for the MAP
// density the processor times (vorn_cpu_seconds, cpu_vorn_over_peer,
// cpu_vorn_over_least), the figures to compare on one thread when the
// machine is loaded. Run once with
// OPENBLAS_NUM_THREADS=1 and once without (the peer inherits the setting).
#include <benchmark/benchmark.h>

#include <cmath>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "computation_server/engine/fit_bayesian_gp_regression_request_processing.hpp"
#include "computation_server/engine/fit_gp_regression_map_request_processing.hpp"
#include "computation_server/engine/predict_bayesian_gp_regression_request_processing.hpp"
#include "computation_server/engine/predict_gp_regression_map_request_processing.hpp"
#include "peer_timing.hpp"

namespace {

using namespace telka;

constexpr long new_points = 1000;
constexpr long features = 10;

struct samples {
  n_array<double, 2> x; // n x 10, one sample per row as on the wire
  n_array<double, 1> y;
};

samples read_rows(std::string const& path, long n) {
  samples r{n_array<double, 2>(n, features), n_array<double, 1>(n)};
  std::ifstream in(path, std::ios::binary);
  double row[features + 1];
  for (long i = 0; i < n; ++i) {
    if (!in.read(reinterpret_cast<char*>(row), sizeof row)) return {};
    for (long k = 0; k < features; ++k) r.x(i, k) = row[k];
    r.y(i) = row[features];
  }
  return r;
}

n_array<double, 2> ones(long n) { return n_array<double, 2>({n, 1}, 1.0); }

struct setting {
  samples fit;
  samples fresh;
  std::map<std::string, double> peer;
};

// The data and the peer's timing of its predictions (and with length scales
// the least work of the mixture).
setting run_peer(bench::scratch_directory const& dir, long n, std::string const& scales = "") {
  std::vector<std::string> arguments = {std::to_string(n), dir.file("fit.bin"), dir.file("new.bin"), "5"};
  if (!scales.empty()) arguments.push_back(scales);
  setting s;
  s.peer = bench::run_peer(bench::peer_command("python3", "gp_predict.py", arguments));
  s.fit = read_rows(dir.file("fit.bin"), n);
  s.fresh = read_rows(dir.file("new.bin"), new_points);
  return s;
}

void report(benchmark::State& state, double seconds, std::map<std::string, double> const& peer,
            std::string const& peer_key, std::string const& least_key) {
  auto at = [&](std::string const& key) { return peer.count(key) ? peer.at(key) : NAN; };
  state.counters["peer_seconds"] = at(peer_key);
  state.counters["vorn_over_peer"] = seconds / at(peer_key);
  if (!least_key.empty()) {
    state.counters["least_seconds"] = at(least_key);
    state.counters["vorn_over_least"] = seconds / at(least_key);
  }
}

// The fit's response; its trace lines are kept off the benchmark's output.
template <class Request, class Process>
csvpv1::response fit_quietly(Request const& request, Process process) {
  csvpv1::response fitted;
  std::ostringstream sink;
  auto* previous = std::cout.rdbuf(sink.rdbuf());
  process(fitted, request);
  std::cout.rdbuf(previous);
  return fitted;
}

void BM_bayesian_gp_predict(benchmark::State& state) {
  bool pdfs = state.range(0) != 0;
  long n = 400;
  bench::scratch_directory dir;
  auto data = run_peer(dir, n);
  csvpv1::fit_bayesian_gp_regression_request fit;
  fit.interpolation_tolerance = 1e-3;
  fit.covariance_function = csvpv1::covariance_function_t::rbf;
  fit.feature_matrix = data.fit.x;
  fit.regressor_matrix = ones(n);
  fit.target_vector = data.fit.y;
  auto fitted = fit_quietly(fit, csven::process_fit_bayesian_gp_regression_request);
  auto& model = std::get<csvpv1::fit_bayesian_gp_regression_response>(fitted);
  long k = model.weight_vector.extent();
  {
    std::ofstream out(dir.file("scales.bin"), std::ios::binary);
    for (long j = 0; j < k; ++j) {
      double l = std::exp(model.point_matrix(0, j));
      out.write(reinterpret_cast<char const*>(&l), sizeof l);
    }
  }
  auto least = run_peer(dir, n, dir.file("scales.bin"));
  csvpv1::predict_bayesian_gp_regression_request request;
  request.covariance_function = csvpv1::covariance_function_t::rbf;
  request.feature_matrix = data.fit.x;
  request.prediction_feature_matrix = data.fresh.x;
  request.prediction_regressor_matrix = ones(new_points);
  request.predictor = model.predictor;
  request.compute_pdfs = pdfs;
  double seconds = bench::median_seconds(3, [&] {
    csvpv1::response response;
    csven::process_predict_bayesian_gp_regression_request(response, request);
  });
  for (auto _ : state) {
    csvpv1::response response;
    csven::process_predict_bayesian_gp_regression_request(response, request);
  }
  state.counters["components"] = static_cast<double>(k);
  state.counters["vorn_seconds"] = seconds;
  report(state, seconds, least.peer, pdfs ? "std_seconds" : "seconds",
         pdfs ? "mixture_pdf_seconds" : "mixture_mean_seconds");
}

void BM_gp_map_predict_pdf(benchmark::State& state) {
  long n = 1000;
  bench::scratch_directory dir;
  auto data = run_peer(dir, n);
  csvpv1::fit_gp_regression_map_request fit;
  fit.covariance_function = csvpv1::covariance_function_t::rbf;
  fit.feature_matrix = data.fit.x;
  fit.regressor_matrix = ones(n);
  fit.target_vector = data.fit.y;
  auto fitted = fit_quietly(fit, csven::process_fit_gp_regression_map_request);
  auto& model = std::get<csvpv1::fit_gp_regression_map_response>(fitted);
  csvpv1::predict_gp_regression_map_request request;
  request.s_squared = model.s_squared;
  request.covariance_function = csvpv1::covariance_function_t::rbf;
  request.hyperparameter_vector = n_array<double, 1>{model.length_scale, model.noise_ratio};
  request.feature_matrix = data.fit.x;
  request.prediction_feature_matrix = data.fresh.x;
  request.prediction_regressor_matrix = ones(new_points);
  request.alpha_vector = model.alpha_vector;
  request.whitened_regressor_matrix = model.whitened_regressor_matrix;
  request.beta_vector = model.beta_vector;
  request.cholesky_factor = model.cholesky_factor;
  request.compute_pdf = true;
  double seconds = bench::median_seconds(5, [&] {
    csvpv1::response response;
    csven::process_predict_gp_regression_map_request(response, request);
  });
  double cpu_seconds = bench::median_cpu_seconds(5, [&] {
    csvpv1::response response;
    csven::process_predict_gp_regression_map_request(response, request);
  });
  for (auto _ : state) {
    csvpv1::response response;
    csven::process_predict_gp_regression_map_request(response, request);
  }
  state.counters["vorn_seconds"] = seconds;
  report(state, seconds, data.peer, "cov_seconds", "map_pdf_least_seconds");
  // Processor times, comparable with OPENBLAS_NUM_THREADS=1 only.
  auto at = [&](std::string const& key) { return data.peer.count(key) ? data.peer.at(key) : NAN; };
  state.counters["vorn_cpu_seconds"] = cpu_seconds;
  state.counters["cpu_vorn_over_peer"] = cpu_seconds / at("cov_cpu_seconds");
  state.counters["cpu_vorn_over_least"] = cpu_seconds / at("map_pdf_least_cpu_seconds");
}

BENCHMARK(BM_bayesian_gp_predict)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_gp_map_predict_pdf)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
