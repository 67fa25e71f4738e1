#pragma once

#include "base/memory/scoped_allocator.hpp"
#include "gaussian_process/problem_descriptor.hpp"
#include "linear_algebra/decomposition.hpp"
#include "trust_region/optimization/trust_region_optimizer.hpp"

// Gaussian-process regression at the maximum of the marginal posterior of
// (l, eta), with what predictions need.
namespace telka::gprm {

struct map_model_options {
  // On: maximize the posterior density of (ln l, ln eta); off: that of (l, eta).
  bool log_parameter_posterior = false;
  opttr::optimizer_options optimizer;
};

// The fit's in-out record; every member views caller memory.
struct map_model {
  n_array_view<double, 1> hyperparameters; // (l, eta): the start on entry, the optimum on return
  n_array_view<double, 1> alpha;           // n
  n_array_view<double, 2> whitened;        // L^-1 H^T, n x p
  double s_squared = 0.0;
  n_array_view<double, 1> beta;                               // p
  n_array_view<double, 2, linb::symmetric_structure> hessian; // 2 x 2, lower triangle
  lind::packed_lower_triangular_view<double> l;               // order n
};

// Every view of the model from the scope with the extents above.
void setup_map_model(map_model& model, scoped_allocator& scope, long hyperparameter_count, long n, long p);

// The doubles a fit of n samples takes at its largest, from n alone, so that
// a caller can refuse a fit the machine cannot hold before any of it is
// allocated: the optimizer's two evaluation states of the objective, each
// with L, B, C and the sample distances (three n x n matrices), the three
// n x n matrices of scratch the derivatives take while they run, and the
// model's Cholesky factor beside them. A double, so that large extents cannot wrap.
double estimate_fit_workspace_doubles(double samples);

class map_model_descriptor {
public:
  explicit map_model_descriptor(map_model_options const& options) noexcept : options_(&options) {}
  explicit map_model_descriptor(map_model_options&&) = delete; // the options must outlive it

  // Minimizes the objective over (ln l, ln eta) from the model's start point
  // and writes "value0 = " with the optimum's value to standard output. The
  // model's Hessian is in (ln l, ln eta) with the switch on (that of the
  // objective) and in (l, eta) with it off (that of F, without the Jacobian
  // term). Optimizer exceptions pass through.
  void fit(map_model& model, gprsp::problem_descriptor const& problem) const;

private:
  map_model_options const* options_;
};

} // namespace telka::gprm
