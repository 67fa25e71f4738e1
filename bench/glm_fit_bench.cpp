// Dense GLM fits with the hyperparameter chosen by ALO-CV, each beside one QR
// decomposition of the same feature matrix as a yardstick.
#include <benchmark/benchmark.h>

#include <random>

#include "base/memory/scoped_allocator.hpp"
#include "glm/model/glm_classification_model_descriptor.hpp"
#include "glm/model/glm_regression_model_descriptor.hpp"
#include "linear_algebra/decomposition.hpp"
#include "model/loss_link/l2_loss_link.hpp"
#include "model/loss_link/multinomial_logistic_loss_link.hpp"

namespace {

using namespace telka;

struct problem {
  n_array<double, 2> x;  // n x p
  n_array<double, 1> y;
};

// Targets are 0.5 + x beta + noise. The fixed seed gives the fit and its QR yardstick the same
// matrix for equal n and p; the order of the draws is part of that, since features, coefficients
// and noise share one generator.
problem make_regression(long n, long p) {
  std::mt19937_64 rng(42);
  std::normal_distribution<double> normal(0.0, 1.0);
  problem r{n_array<double, 2>(n, p), n_array<double, 1>(n)};
  for (long k = 0; k < r.x.size(); ++k) r.x[k] = normal(rng);
  std::vector<double> beta(p);
  // Dividing by sqrt(p) keeps the variance of x beta near 1 for any p, level with the unit noise.
  for (auto& b : beta) b = normal(rng) / std::sqrt(static_cast<double>(p));
  for (long i = 0; i < n; ++i) {
    // The offset is in no column of x, so the features alone cannot account for it.
    double s = 0.5;
    for (long j = 0; j < p; ++j) s += beta[j] * r.x(i, j);
    r.y[i] = s + normal(rng);
  }
  return r;
}

// Labels run 0, 1, 2, 0, ... by row, so class sizes differ by at most one: 2000 rows in 3 classes
// give 667, 667 and 666.
problem make_classification(long n, long p, long classes) {
  std::mt19937_64 rng(43);
  std::normal_distribution<double> normal(0.0, 1.0);
  problem r{n_array<double, 2>(n, p), n_array<double, 1>(n)};
  for (long i = 0; i < n; ++i) {
    long label = i % classes;
    // Each class has the mean of its own columns raised by 0.6: with 3 classes, label 1 shifts
    // columns 1, 4, 7 and so on. The unit noise makes the classes overlap.
    for (long j = 0; j < p; ++j) r.x(i, j) = normal(rng) + (j % classes == label ? 0.6 : 0.0);
    r.y[i] = static_cast<double>(label);
  }
  return r;
}

// The caller builds the data before the loop, so only the allocator and the decomposition are
// timed.
void qr_of(benchmark::State& state, problem const& r) {
  for (auto _ : state) {
    auto scope = make_scoped_allocator();
    auto qr = lind::compute_qr_decomposition(scope, r.x.cview());
    benchmark::DoNotOptimize(qr.second.data());
  }
}

void BM_ridge_fit_chosen(benchmark::State& state) {
  auto r = make_regression(state.range(0), state.range(1));
  for (auto _ : state) {
    // The options are moved into the descriptor below, so every iteration needs a fresh set;
    // building both counts in the time.
    glmm::glm_regression_model_options options;
    options.loss_link_factory = [](long, long) { return std::make_shared<mdll::l2_loss_link>(); };
    glmm::glm_regression_model_descriptor descriptor(std::move(options));
    glmm::glm_regression_fit_result result;
    descriptor.fit(result, r.x.cview(), r.y.cview());
    benchmark::DoNotOptimize(result.aloocv_value);
    // Each iteration overwrites the counter, so the last fit's value is reported.
    state.counters["theta"] = result.hyperparameter_vector[0];
  }
}

void BM_ridge_qr(benchmark::State& state) { qr_of(state, make_regression(state.range(0), state.range(1))); }

void BM_logistic_fit_chosen(benchmark::State& state) {
  long references = state.range(2);
  auto r = make_classification(state.range(0), state.range(1), 3);
  for (auto _ : state) {
    glmm::glm_classification_model_options options;
    // References is captured by value, so the factory does not depend on this local variable after
    // it is moved into the descriptor.
    options.loss_link_factory = [references](long k, long) {
      return std::make_shared<mdll::multinomial_logistic_loss_link>(k, references);
    };
    options.normalizer.sign_targets = false;
    glmm::glm_classification_model_descriptor descriptor(std::move(options));
    glmm::glm_classification_fit_result result;
    descriptor.fit(result, r.x.cview(), r.y.cview());
    benchmark::DoNotOptimize(result.aloocv_value);
    state.counters["theta"] = result.hyperparameter_vector[0];
  }
}

void BM_logistic_qr(benchmark::State& state) {
  qr_of(state, make_classification(state.range(0), state.range(1), 3));
}

BENCHMARK(BM_ridge_fit_chosen)->Args({10000, 100})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ridge_qr)->Args({10000, 100})->Unit(benchmark::kMillisecond);
// Third argument: reference classes (0: a row per class, 1: one reference class).
BENCHMARK(BM_logistic_fit_chosen)->Args({2000, 20, 0})->Args({2000, 20, 1})->Unit(benchmark::kMillisecond);
// One QR entry serves both logistic fits, because the reference class count does not change the
// feature matrix.
BENCHMARK(BM_logistic_qr)->Args({2000, 20})->Unit(benchmark::kMillisecond);

} // namespace
