#pragma once

// Small normalized sparse GLM problems (features as rows, observations as
// columns, the bias row last) with the pseudo elastic net, for the sparse
// objective and optimization tests.
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "model/loss_link/l2_loss_link.hpp"
#include "model/loss_link/multinomial_logistic_loss_link.hpp"
#include "model/sparse_regularizer/pseudo_elastic_net_regularizer.hpp"
#include "n_array/type/n_array.hpp"
#include "trust_region/optimization/optimizer.hpp"

namespace telka::glmtest {

enum class sparse_link { squared_error, softmax_all_rows, softmax_with_reference };

struct sparse_problem {
  long classes = 1;   // K
  long rows = 1;      // D
  long features = 0;  // p
  long n = 0;
  std::shared_ptr<mdll::multilinear_loss_link const> link;
  std::shared_ptr<mdlsr::pseudo_regularizer const> regularizer;
  n_array<double, 2> xt;  // (p + 1) x n, the bias row 1 / sqrt(n)
  n_array<double, 1> y;

  long variables() const { return features + 1; }
};

// Centred features scaled to unit norm over the samples; every feature
// weight takes hyperparameter group 0 (theta = alpha, beta), the bias
// weights are fixed at 0 (free). With a reference class (F = 1) the last
// class has no bias weight.
inline sparse_problem make_sparse_problem(sparse_link kind, long p, long n, unsigned seed) {
  sparse_problem problem;
  problem.features = p;
  problem.n = n;
  switch (kind) {
  case sparse_link::squared_error:
    problem.link = std::make_shared<mdll::l2_loss_link>();
    break;
  case sparse_link::softmax_all_rows:
    problem.classes = 3;
    problem.link = std::make_shared<mdll::multinomial_logistic_loss_link>(3, 0);
    break;
  case sparse_link::softmax_with_reference:
    problem.classes = 3;
    problem.link = std::make_shared<mdll::multinomial_logistic_loss_link>(3, 1);
    break;
  }
  problem.rows = problem.link->domain_extent();
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> normal(0.0, 1.0);
  long variables = p + 1;
  problem.xt = n_array<double, 2>(variables, n);
  for (long f = 0; f < p; ++f) {
    double mean = 0.0;
    for (long i = 0; i < n; ++i) mean += (problem.xt(f, i) = normal(rng));
    mean /= static_cast<double>(n);
    double norm = 0.0;
    for (long i = 0; i < n; ++i) norm += (problem.xt(f, i) -= mean) * problem.xt(f, i);
    for (long i = 0; i < n; ++i) problem.xt(f, i) /= std::sqrt(norm);
  }
  for (long i = 0; i < n; ++i) problem.xt(p, i) = 1.0 / std::sqrt(static_cast<double>(n));
  std::vector<double> beta(static_cast<std::size_t>(p));
  for (auto& b : beta) b = 2.0 * normal(rng);
  problem.y = n_array<double, 1>(n);
  for (long i = 0; i < n; ++i) {
    double s = 0.0;
    for (long f = 0; f < p; ++f) s += beta[f] * problem.xt(f, i) * std::sqrt(static_cast<double>(n));
    if (kind == sparse_link::squared_error) {
      problem.y(i) = 0.3 * s + 0.5 * normal(rng) + 1.0;
    } else {
      double z = s + 0.8 * normal(rng);
      problem.y(i) = z < -0.5 ? 0.0 : (z < 0.5 ? 1.0 : 2.0);
    }
  }
  long weights = problem.rows * variables - (kind == sparse_link::softmax_with_reference ? 1 : 0);
  std::vector<mdlspc::variable_mapper::projection> projections;
  for (long j = 0; j < weights; ++j) {
    if (j % variables == p) projections.emplace_back(mdlspc::variable_mapper::fixed_projection{0.0});
    else projections.emplace_back(mdlspc::variable_mapper::variable_projection{0});
  }
  problem.regularizer = std::make_shared<mdlsr::pseudo_elastic_net_regularizer>(mdlspc::variable_mapper(projections));
  return problem;
}

// The inner weight fit's options of the sparse GLM requests.
inline trno::optimizer_options sparse_inner_options() {
  trno::optimizer_options o{};
  o.termination = {1e-6, 0.1, 1e-10};
  o.trust_region_adjuster = {0.0, 0.25, 0.75, 0.25, 2.0, 2.220446049250313e-15};
  return o;
}

} // namespace telka::glmtest
