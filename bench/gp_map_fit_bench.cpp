// The Gaussian-process MAP fit of n = 1000 points on a line, beside one
// Cholesky factorization of the 1000 x 1000 kernel matrix (full storage, and
// the packed form the fit uses) as yardsticks. The fit's counters give the
// objective evaluations of one fit: points evaluated (values) and gradient
// evaluations (gradient and Hessian together).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <sstream>

#include "computation_server/engine/gp_fit_settings.hpp"
#include "gaussian_process/covariance/power1_covariance_function.hpp"
#include "gaussian_process/covariance/rbf_covariance_function.hpp"
#include "gaussian_process/marginal_likelihood_objective.hpp"
#include "gaussian_process/model/map_model.hpp"
#include "linear_algebra/decomposition.hpp"
#include "n_array/type/scoped_array.hpp"
#include "gp_bench_data.hpp"

namespace {

using namespace telka;

using gp_bench::make_data;

gprm::map_model_options map_options(bool log_posterior) {
  gprm::map_model_options options;
  options.log_parameter_posterior = log_posterior;
  options.optimizer = csven::make_gp_optimizer_options();
  return options;
}

// Counts the calls that reach the objective.
class counting_objective final : public optj::objective {
public:
  explicit counting_objective(optj::objective& inner) : inner_(&inner) {}
  std::unique_ptr<optj::evaluation_state> make_evaluation_state() const override { return inner_->make_evaluation_state(); }
  bool compute_evaluation_state(optj::point_view x, optj::evaluation_state* state) const override {
    ++values;
    return inner_->compute_evaluation_state(x, state);
  }
  bool compute_value(optj::point_view x, optj::evaluation_state* state, double& value) override {
    return inner_->compute_value(x, state, value);
  }
  bool compute_gradient(optj::point_view x, optj::evaluation_state* state, optj::gradient_view g) override {
    ++gradients;
    return inner_->compute_gradient(x, state, g);
  }
  bool compute_hessian(optj::point_view x, optj::evaluation_state* state, optj::hessian_view h) override {
    ++gradients;
    return inner_->compute_hessian(x, state, h);
  }
  bool compute_gradient_hessian(optj::point_view x, optj::evaluation_state* state, optj::gradient_view g,
                                optj::hessian_view h) override {
    ++gradients;
    return inner_->compute_gradient_hessian(x, state, g, h);
  }
  mutable long values = 0;
  long gradients = 0;

private:
  optj::objective* inner_;
};

template <class Kernel>
void BM_gp_map_fit(benchmark::State& state) {
  long n = state.range(0);
  bool log_posterior = state.range(1) != 0;
  auto d = make_data(n);
  Kernel kernel;
  gprsp::problem_descriptor problem{&kernel, d.y.cview(), d.x.cview(), n_array_view<double const, 2>(nullptr, 0, n)};
  auto options = map_options(log_posterior);
  std::ostringstream sink;
  auto* previous = std::cout.rdbuf(sink.rdbuf());
  double l = 0.0;
  for (auto _ : state) {
    auto scope = make_scoped_allocator();
    gprm::map_model model;
    gprm::setup_map_model(model, scope, 2, n, 0);
    model.hyperparameters(0) = 2.0;
    model.hyperparameters(1) = 0.05;
    gprm::map_model_descriptor(options).fit(model, problem);
    l = model.hyperparameters(0);
  }
  std::cout.rdbuf(previous);

  // The same minimization once more, counted.
  gprj::marginal_likelihood_objective objective(problem, log_posterior);
  counting_objective counted(objective);
  opttr::optimizer optimizer(options.optimizer, nullptr);
  n_array<double, 1> x0{std::log(2.0), std::log(0.05)};
  opttr::optimizer_result result;
  optimizer.minimize(counted, x0.cview(), result);
  state.counters["values"] = static_cast<double>(counted.values);
  state.counters["gradients"] = static_cast<double>(counted.gradients);
  state.counters["length_scale"] = l;
}

// The kernel matrix of the same points with the start's eta on its diagonal.
n_array<double, 2, linb::symmetric_structure> kernel_matrix(long n) {
  auto d = make_data(n);
  n_array<double, 2, linb::symmetric_structure> k({n, n});
  for (long j = 0; j < n; ++j) {
    for (long i = j; i < n; ++i) {
      double s = d.x(0, i) - d.x(0, j);
      k(i, j) = (i == j ? 1.05 : std::exp(-0.5 * s * s / 4.0));
    }
  }
  return k;
}

void BM_kernel_cholesky(benchmark::State& state) {
  long n = state.range(0);
  auto k = kernel_matrix(n);
  n_array<double, 2, linb::symmetric_structure> work({n, n});
  for (auto _ : state) {
    std::copy(k.data(), k.data() + k.size(), work.data());
    auto factor = lind::compute_inplace_cholesky_decomposition(work.view());
    benchmark::DoNotOptimize(factor->data());
  }
}

void BM_kernel_packed_cholesky(benchmark::State& state) {
  long n = state.range(0);
  auto k = kernel_matrix(n);
  n_array<double, 1> packed(lint::packed_size(n));
  n_array<double, 1> work(lint::packed_size(n));
  for (long j = 0, e = 0; j < n; ++j)
    for (long i = j; i < n; ++i) packed[e++] = k(i, j);
  for (auto _ : state) {
    std::copy(packed.data(), packed.data() + packed.size(), work.data());
    auto factor = lind::compute_inplace_cholesky_decomposition(lind::packed_symmetric_view<double>(work.data(), n));
    benchmark::DoNotOptimize(factor->data());
  }
}

BENCHMARK(BM_kernel_cholesky)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_kernel_packed_cholesky)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_gp_map_fit<gprcv::rbf_covariance_function>)->Args({1000, 0})->Args({1000, 1})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_gp_map_fit<gprcv::power1_covariance_function>)->Args({1000, 0})->Args({1000, 1})->Unit(benchmark::kMillisecond);

} // namespace
