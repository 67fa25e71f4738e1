// The ALO-CV part of a wide multinomial ridge fit alone (more weights than
// samples): at one (theta, w) the sample-space factorization of the inner
// Hessian, the leverage blocks, the ALO predictors and the theta-derivative
// terms that give the ALO-CV gradient and Hessian, as one evaluation of the
// outer objective does after its inner fit. Beside it, scikit-learn's
// LogisticRegressionCV (Cs = 10, cv = 5; bench/peers/logistic_cv.py) fits
// the same data in the same run. Data: X standard normal, 15 nonzero true
// weights per class, classes by the largest of X w plus Gumbel noise; a
// bias. Run once with OPENBLAS_NUM_THREADS=1 and once without.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "glm/algorithm/aloocv/aloocv_gradient_hessian.hpp"
#include "glm/algorithm/aloocv/aloocv_value.hpp"
#include "glm/algorithm/aloocv/sample_space_aloocv.hpp"
#include "glm/algorithm/variable_mapper_utility.hpp"
#include "glm/objective/glm_loss_objective.hpp"
#include "model/loss_link/multinomial_logistic_loss_link.hpp"
#include "model/regularizer/order4_regularizer_terms.hpp"
#include "model/regularizer/ridge_regularizer.hpp"
#include "n_array/type/packed_matrix_view.hpp"
#include "peer_timing.hpp"

namespace {

using namespace telka;

constexpr int peer_repetitions = 3;

struct wide_data {
  n_array<double, 2> rows;      // n x p, for the peer
  n_array<double, 2> features;  // p + 1 x n with the bias row last
  n_array<double, 1> classes;
};

wide_data make_data(long n, long p, long k) {
  std::mt19937_64 rng(0);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::extreme_value_distribution<double> gumbel(0.0, 1.0);
  wide_data data{.rows = n_array<double, 2>(n, p), .features = n_array<double, 2>(p + 1, n),
                 .classes = n_array<double, 1>(n)};
  for (long j = 0; j < p; ++j)
    for (long i = 0; i < n; ++i) data.rows(i, j) = normal(rng);
  std::vector<double> w(static_cast<std::size_t>(15 * k));
  for (double& v : w) v = 2.0 * normal(rng);
  for (long i = 0; i < n; ++i) {
    long best = 0;
    double best_score = -INFINITY;
    for (long c = 0; c < k; ++c) {
      double score = gumbel(rng);
      for (long f = 0; f < 15 && f < p; ++f) score += data.rows(i, f) * w[static_cast<std::size_t>(f * k + c)];
      if (score > best_score) best_score = score, best = c;
    }
    data.classes(i) = static_cast<double>(best);
    for (long f = 0; f < p; ++f) data.features(f, i) = data.rows(i, f);
    data.features(p, i) = 1.0;
  }
  return data;
}

// One evaluation of the ALO part; false when a step fails.
bool evaluate_aloocv(wide_data const& data, mdll::multilinear_loss_link const& link, mdlr::regularizer const& ridge,
                     n_array_view<double const, 1> theta, n_array_view<double const, 1> w) {
  long d = link.domain_extent(), n = data.features.columns(), m = ridge.domain_extent();
  long q = theta.size(), g = lint::packed_size(d);
  glmj::glm_loss_objective loss(link, ridge, data.features.cview(), data.classes.cview());
  loss.set_lambda_vector(theta);
  auto base = loss.make_evaluation_state();
  auto& inner = static_cast<glmj::glm_loss_evaluation_state&>(*base);
  if (!loss.compute_evaluation_state(w, base.get())) return false;
  // The link's derivatives at U, as the inner fit's last Hessian leaves
  // them (without the m x m Hessian itself).
  inner.derivative1_matrix.resize(d, n);
  inner.derivative2_matrix.resize(g, n);
  auto u = inner.predictor_matrix.cview();
  if (!link.compute_derivative1_matrix(inner.link_workspace.get(), data.classes.cview(), u, inner.derivative1_matrix) ||
      !link.compute_derivative2_matrix(inner.link_workspace.get(), data.classes.cview(), u, inner.derivative2_matrix))
    return false;

  n_array<double, 1> diagonal(shape<1>{m}, 0.0);
  ridge.compute_grad2_weight_vector(theta, w, diagonal.view());
  glma::sample_space_shifted_hessian system(data.features.cview(), inner.derivative2_matrix.cview(),
                                            std::move(diagonal), n_array<double, 1>(shape<1>{m}, 1.0));
  if (!system.factor(0.0)) return false;
  n_array<double, 2> leverage(g, n), v(d, n), u_tilde(d, n);
  glmalo::sample_space_leverage_state sample_space;
  glmalo::compute_sample_space_leverages(system, data.features.cview(), inner.derivative2_matrix.cview(),
                                         sample_space, leverage.view());
  glma::lu_factorization_array lus(d, n);
  for (long i = 0; i < n; ++i) {
    glmalo::compute_g_submatrix(inner.derivative2_matrix.cview(), leverage.cview(), i, lus.factorization(i).factors);
    if (!glma::factorize_in_place(lus, i)) return false;
  }
  glmalo::compute_u_tilde_matrix(inner.predictor_matrix.cview(), inner.derivative1_matrix.cview(), leverage.cview(),
                                 lus, v, u_tilde);
  auto loo_workspace = link.make_workspace(n);
  if (!link.compute_workspace(u_tilde.cview(), loo_workspace.get())) return false;

  auto scope = make_scoped_allocator();
  glmalo::value_workspace values;
  values.feature_matrix = data.features.cview();
  values.target_vector = data.classes.cview();
  values.hyperparameter_vector = theta;
  values.weight_vector = w;
  values.predictor_matrix = inner.predictor_matrix.cview();
  values.loo_predictor_matrix = u_tilde.cview();
  values.link_workspace = inner.link_workspace.get();
  values.loo_link_workspace = loo_workspace.get();
  values.link_hessian_matrix = inner.derivative2_matrix.cview();
  values.leverage_matrix = leverage.cview();
  values.g_factorizations = &lus;
  values.g_solution_matrix = v.cview();
  values.sample_space_hessian = &system;
  values.sample_space = &sample_space;
  mdlr::order4_regularizer_terms terms;
  if (!mdlr::compute_regularizer_terms(scope, ridge, theta, w, terms)) return false;
  glmalo::gradient_hessian_workspace workspace;
  workspace.regularizer_terms = &terms;
  if (!glmalo::compute_gradient_hessian_workspace(workspace, scope, link, values)) return false;
  n_array<double, 1> gradient(q);
  n_array<double, 2, linb::symmetric_structure> hessian(q, q);
  glmalo::compute_gradient_hessian(workspace, gradient, hessian.view());
  benchmark::DoNotOptimize(gradient.data());
  return true;
}

void BM_wide_aloocv_evaluation(benchmark::State& state) {
  long n = state.range(0), p = state.range(1), k = state.range(2);
  auto data = make_data(n, p, k);
  bench::scratch_directory directory;
  auto file = directory.file("data.f64");
  bench::write_binary(file, data.rows.cview(), data.classes.cview());
  auto peer = bench::run_peer(bench::peer_command("/usr/bin/python3", "logistic_cv.py",
                                                  {file, std::to_string(n), std::to_string(p),
                                                   std::to_string(peer_repetitions)}));
  if (!peer.count("seconds")) {
    state.SkipWithError("python3 with scikit-learn did not run");
    return;
  }
  mdll::multinomial_logistic_loss_link link(k, 0);
  auto mapper = glma::make_variable_mapper(mdlspc::variable_mapper{}, p, true, false, k, link.domain_extent());
  mdlr::ridge_regularizer ridge(std::move(mapper));
  n_array<double, 1> theta{1.0};
  std::mt19937_64 rng(1);
  std::normal_distribution<double> normal(0.0, 0.01);
  n_array<double, 1> w(ridge.domain_extent());
  for (long j = 0; j < w.size(); ++j) w[j] = normal(rng);
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    if (!evaluate_aloocv(data, link, ridge, theta.cview(), w.cview())) {
      state.SkipWithError("an ALO-CV step failed");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["peer_seconds"] = peer["seconds"];
  state.counters["peer_cpu_seconds"] = peer["cpu_seconds"];
}

} // namespace

// Arguments: n, p, K (a predictor row per class).
BENCHMARK(BM_wide_aloocv_evaluation)
    ->Args({200, 5000, 3})
    ->Args({200, 20000, 3})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);
