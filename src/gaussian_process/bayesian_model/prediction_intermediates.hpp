#pragma once

#include "gaussian_process/posterior_approx/posterior_evaluator.hpp"
#include "n_array/type/n_array.hpp"

// What predictions of the Bayesian Gaussian-process model need at each of the
// K hyperparameter points it retains, one column (or slab) per point, for n
// training samples and p regressors.
namespace telka::gprbm {

// Five arrays on the default memory resource.
struct prediction_intermediates {
  n_array<double, 2> cholesky_factors; // n(n+1)/2 x K: the packed lower factor L of K_eta
  n_array<double, 1> s_squared;        // K
  n_array<double, 2> beta;             // p x K: the generalized least-squares coefficients
  n_array<double, 2> alpha;            // n x K: K_eta^-1 (y - H^T beta)
  n_array<double, 3> whitened;         // n x p x K: L^-1 H^T
};

// Sizes the five arrays for n samples, p regressors and the K kept points,
// and rt (the packed factors R^T of A, p(p+1)/2 x K), and copies for kept
// point j the factor L, S^2 and R^T of grid point kept(j) from the
// auxiliaries, which are in grid point order. beta, alpha and the whitened
// factors are left to compute_prediction_intermediates_partial.
void fill_prediction_intermediates(prediction_intermediates& intermediates, n_array<double, 2>& rt,
                                   gprpx::posterior_evaluation_auxiliaries_list const& auxiliaries, long n, long p,
                                   n_array_view<long const, 1> kept);

// For every point k of nonzero weight, alpha, beta and the whitened factors
// of column k from the factor L of column k, the packed factor R^T of
// A = H G H^T in column k of rt (p(p+1)/2 x K), the regressors H (p x n) and
// the targets y (n). Columns of points of weight 0 are not written.
void compute_prediction_intermediates_partial(prediction_intermediates& intermediates, n_array_view<double const, 2> h,
                                              n_array_view<double const, 1> y, n_array_view<double const, 2> rt,
                                              n_array_view<double const, 1> weights);

} // namespace telka::gprbm
