// The Bayesian Gaussian-process fit of n = 200 points on a line, beside the
// MAP fit of the same data: both search the mode with the same optimizer
// settings; the Bayesian fit then approximates the posterior of
// (ln l, ln eta) on a sparse grid (one O(n^3) evaluation per grid point) and
// prepares the intermediates of every retained point. Counters: the grid's
// retained points and the ln l of the mode.
#include <benchmark/benchmark.h>

#include <cmath>
#include <iostream>
#include <sstream>

#include "computation_server/engine/gp_fit_settings.hpp"
#include "gaussian_process/bayesian_model/bayesian_model.hpp"
#include "gaussian_process/covariance/power1_covariance_function.hpp"
#include "gaussian_process/covariance/rbf_covariance_function.hpp"
#include "gaussian_process/model/map_model.hpp"
#include "gp_bench_data.hpp"

namespace {

using namespace telka;

using gp_bench::make_data;

// range(1): the interpolation tolerance is 10^-range(1).
template <class Kernel>
void BM_bayesian_gp_fit(benchmark::State& state) {
  long n = state.range(0);
  auto d = make_data(n);
  Kernel kernel;
  gprsp::problem_descriptor problem{&kernel, d.y.cview(), d.x.cview(), n_array_view<double const, 2>(nullptr, 0, n)};
  gprbm::model_options options;
  options.optimizer = csven::make_gp_optimizer_options();
  options.approximator.bracketer.tolerance = 0.001;
  options.approximator.separable_node_count = 75;
  options.approximator.interpolator.tolerance = std::pow(10.0, -static_cast<double>(state.range(1)));
  options.m = 50;
  long points = 0;
  double mode = 0.0;
  for (auto _ : state) {
    auto scope = make_scoped_allocator();
    gprbm::model model;
    gprbm::setup_model(model, scope, options);
    model.mode(0) = std::log(2.0);
    model.mode(1) = std::log(0.05);
    gprbm::model_descriptor(options).fit(model, problem);
    points = model.weights.extent();
    mode = model.mode(0);
  }
  state.counters["points"] = static_cast<double>(points);
  state.counters["ln_l"] = mode;
}

template <class Kernel>
void BM_map_gp_fit(benchmark::State& state) {
  long n = state.range(0);
  auto d = make_data(n);
  Kernel kernel;
  gprsp::problem_descriptor problem{&kernel, d.y.cview(), d.x.cview(), n_array_view<double const, 2>(nullptr, 0, n)};
  gprm::map_model_options options{true, csven::make_gp_optimizer_options()};
  std::ostringstream sink;
  auto* previous = std::cout.rdbuf(sink.rdbuf());
  double mode = 0.0;
  for (auto _ : state) {
    auto scope = make_scoped_allocator();
    gprm::map_model model;
    gprm::setup_map_model(model, scope, 2, n, 0);
    model.hyperparameters(0) = 2.0;
    model.hyperparameters(1) = 0.05;
    gprm::map_model_descriptor(options).fit(model, problem);
    mode = std::log(model.hyperparameters(0));
  }
  std::cout.rdbuf(previous);
  state.counters["ln_l"] = mode;
}

BENCHMARK(BM_map_gp_fit<gprcv::rbf_covariance_function>)->Args({200})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_bayesian_gp_fit<gprcv::rbf_covariance_function>)->Args({200, 2})->Args({200, 3})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_map_gp_fit<gprcv::power1_covariance_function>)->Args({200})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_bayesian_gp_fit<gprcv::power1_covariance_function>)->Args({200, 2})->Args({200, 3})->Unit(benchmark::kMillisecond);

} // namespace
