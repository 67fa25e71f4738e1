#pragma once

#include <memory_resource>

#include <cstdint>
#include <memory>

#include "base/function/function_ref.hpp"
#include "constrained_trust_region/optimization/optimizer.hpp"
#include "glm/sparse_objective/constraint_bookkeeper.hpp"
#include "glm/sparse_objective/normalized_features.hpp"
#include "model/loss_link/multilinear_loss_link.hpp"
#include "model/sparse_regularizer/pseudo_regularizer.hpp"
#include "n_array/type/n_array.hpp"
#include "trust_region/optimization/optimizer.hpp"

// The best hyperparameters inside one sign region of a sparse GLM: the
// region's ALO-CV loss minimized under the region's constraints, with the
// inactive-off weights watched so that one that wants to turn on joins the
// enforced constraints.
namespace telka::glmso {

struct region_starter_options {
  // The start is accepted once 1 / q reaches it, q = |H[1][1] / 2 - |g[1]||.
  double threshold;
  // theta[1] grows by step, step * growth_factor, ... between attempts.
  double step;
  double growth_factor;
  std::int32_t max_attempts;
};

struct region_optimizer_options {
  trno::optimizer_options weight_optimizer;             // the inner weight fit
  ctro::optimizer_options hyperparameter_optimizer;     // the constrained ALO-CV minimization
  region_starter_options region_starter;
};

// The problem of the whole sparse fit (views only).
struct objective_descriptor {
  glmc::normalized_features feature_matrix;  // p' x n, from the request's X
  n_array_view<double const, 1> target_vector;
  mdll::multilinear_loss_link const* loss_link = nullptr;
  mdlsr::pseudo_regularizer const* regularizer = nullptr;
  // Where each region's arrays as large as the features (the on weights'
  // rows and their rotation) are made; mapped_memory_resource() when null.
  std::pmr::memory_resource* region_memory = nullptr;
  // The most on weights of any region's copy of the rows so far in the walk,
  // kept up to date by each region (whose copy's pages stay with the region
  // memory); none tracked when null.
  long* widest_copy = nullptr;
};

// Everything is the caller's storage.
struct region_optimizer_result {
  // One per on weight: the inner fits' start, moved to each accepted
  // point's inner solution.
  n_array_view<double, 1> warm_start_vector;
  // theta (k): the start on entry, the region's optimum on return.
  n_array_view<double, 1> hyperparameter_vector;
  // Receives the ALO-CV objective's state at the optimum.
  std::unique_ptr<optj::evaluation_state>* evaluation_state = nullptr;
  double value = 0.0;
  n_array_view<double, 1> gradient;
  n_array_view<double, 2, linb::symmetric_structure> hessian;
  // Indexes into the region's constraint vector of the constraints active
  // at the optimum: room for k entries, its length set on return.
  n_array_view<std::int64_t, 1> active_constraints;
  glmc::constraint_bookkeeper* bookkeeper = nullptr;
};

class region_optimizer_restart;

// Runs attempt until it returns without throwing a region_optimizer_restart;
// each restart caught is handed to apply before the next attempt. Every
// restart enforces one more weight, so a region sees at most one restart per
// weight: limit is that count, and a restart beyond it fails the computation
// with "unsuccessful termination", as the constrained optimizer fails when it
// cannot finish.
void run_with_restarts(long limit, basf::function_ref<void()> attempt,
                       basf::function_ref<void(region_optimizer_restart&)> apply);

class region_optimizer {
public:
  explicit region_optimizer(region_optimizer_options const& options) noexcept : options_(&options) {}
  explicit region_optimizer(region_optimizer_options&&) = delete; // the options must outlive it
  // Optimizes the region of the result's bookkeeper; its active-off part is
  // cleared first and grows by one weight per restart. True on success;
  // false when the constrained optimizer gave up where the region's
  // constraints cannot be met, or where its ALO-CV loss is undefined wherever
  // it could still step (the walk passes over such a neighbour); other
  // failures end the request.
  bool minimize(region_optimizer_result& result, objective_descriptor const& descriptor) const;

private:
  region_optimizer_options const* options_;
};

} // namespace telka::glmso
