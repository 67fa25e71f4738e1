#pragma once

#include "base/memory/scoped_allocator.hpp"
#include "gaussian_process/bayesian_model/prediction_intermediates.hpp"
#include "gaussian_process/posterior_approx/approximator.hpp"
#include "gaussian_process/posterior_approx/marginal.hpp"
#include "gaussian_process/posterior_approx/monotonic_transformer.hpp"
#include "gaussian_process/problem_descriptor.hpp"
#include "trust_region/optimization/trust_region_optimizer.hpp"

// Gaussian-process regression with the hyperparameters integrated out: the
// mode of the posterior of u = (ln l, ln eta), its sparse-grid approximation
// turned into weighted hyperparameter points (the negligible ones dropped),
// the prediction intermediates at each retained point, and the marginal
// posteriors of ln l and ln eta.
namespace telka::gprbm {

struct model_options {
  opttr::optimizer_options optimizer;
  gprpx::approximator_options approximator;
  // Half the number of nodes of the marginal pdf tables (2m pdf nodes, 2m + 1
  // CDF nodes).
  long m = 0;
};

// The fit's in-out record. Views are caller memory (setup_model gives the
// empty ones scoped memory); arrays are resized by the fit.
struct model {
  n_array_view<double, 1> mode;                               // (ln l, ln eta): the start on entry
  n_array_view<double, 2, linb::symmetric_structure> hessian; // of -ln posterior of u at the mode, lower triangle
  n_array_view<double, 2> eigenvectors;                       // 2 x 2, one per column
  n_array_view<double, 1> eigenvalues;                        // ascending
  gprpx::bracket bracket{};
  n_array<double, 2> points; // 2 x K, u coordinates
  n_array<double, 1> weights; // K, summing to 1
  prediction_intermediates intermediates;
  n_array_view<double, 1> pdf_nodes; // 2m Chebyshev-Lobatto nodes on [-1, 1]
  n_array_view<double, 1> cdf_nodes; // 2m + 1
  n_array<double, 2> coefficient_variance_factors; // p x K: the diagonal of A^-1 at each point
  gprpx::marginal log_length_scale_marginal;
  gprpx::marginal log_noise_ratio_marginal;
};

// Gives every still-empty view scoped memory (mode 2, Hessian and
// eigenvectors 2 x 2, eigenvalues 2, the node tables 2m and 2m + 1) and sets
// up both marginals over the node tables.
void setup_model(model& out, scoped_allocator& scope, model_options const& options);

// The doubles a fit of n samples takes before its grid grows, from n alone,
// so that a caller can refuse a fit the machine cannot hold before any of it
// is allocated: the mode search's two evaluation states and the derivatives'
// scratch, as in the MAP fit; the approximation's value workspace and the
// mode's state take less. Every grid point then keeps a Cholesky factor of
// n(n+1)/2 doubles, which the approximator's memory limit bounds.
// A double, so that large extents cannot wrap.
double estimate_fit_workspace_doubles(double samples);

// A fit restarts its mode search from a point of higher density that the
// approximation finds at most this many times, then fails.
inline constexpr long max_mode_restarts = 10;

// The relative size below which a point's weight is dropped.
inline constexpr double insignificant_weight = 1e-7;

class model_descriptor {
public:
  explicit model_descriptor(model_options const& options) noexcept : options_(&options) {}
  explicit model_descriptor(model_options&&) = delete; // the options must outlive it

  // Fails with "posterior mode search did not settle after 10 restarts" when
  // the approximation keeps finding points above the mode; the optimizer's,
  // the approximation's and the solvers' failures pass through.
  void fit(model& out, gprsp::problem_descriptor const& problem) const;

private:
  model_options const* options_;
};

// The approximated density at points given as offsets from the mode (2 x k,
// overwritten with their unit-square coordinates under t0, the transformer
// of mode (0, 0)): component 0 of the grid's interpolant times the separable
// factor of the nodes and samples.
void evaluate_posterior_density(n_array_view<double, 1> out, n_array_view<double, 2> points,
                                gprpx::monotonic_transformer const& t0, sgdi::grid const& grid,
                                n_array_view<double const, 1> nodes, n_array_view<double const, 2> samples);

} // namespace telka::gprbm
