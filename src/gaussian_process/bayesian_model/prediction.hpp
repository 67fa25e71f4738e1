#pragma once

#include "gaussian_process/bayesian_model/prediction_intermediates.hpp"
#include "gaussian_process/covariance/covariance_function.hpp"

// Predictions of the Bayesian Gaussian-process model: mixtures over the K
// retained hyperparameter points u_k = (ln l_k, ln eta_k) (the columns of
// points, 2 x K) with their weights w_k. At point k the model is the
// Gaussian process at (l, eta) = exp(u_k); its prediction at m new points
// with features Xs (d x m) and regressors Hs (p x m) from the n training
// points X (d x n) has mean mean_k, and each new target i follows a Student-t
// with nu = n - p degrees of freedom, location mean_k,i and scale
// sqrt(S^2_k / (nu Lambda_ki)), Lambda_ki the 1 x 1 predictive precision of
// that point alone. Points of weight exactly 0 are skipped (their columns of
// the intermediates are never read). The distances of the training and the
// new points are computed once; each point's correlations come from them by
// one vectorized exponential pass.
namespace telka::gprbm {

// out (m) = sum over k of w_k mean_k, from the columns of alpha (n x K) and
// beta (p x K).
void compute_prediction_mean_vector(n_array_view<double, 1> out, gprcv::covariance_function const& kernel,
                                    n_array_view<double const, 2> points, n_array_view<double const, 1> weights,
                                    n_array_view<double const, 2> x, n_array_view<double const, 2> xs,
                                    n_array_view<double const, 2> alpha, n_array_view<double const, 2> beta,
                                    n_array_view<double const, 2> hs);

// out (3 x K x m): for new point i and retained point k the triple
// (w_k, mean_k,i, sqrt(S^2_k / (n - p)) / sqrt(Lambda_ki)), all 0 when w_k is
// 0; mean (m) as compute_prediction_mean_vector gives it. Per point, L^-1 Kx
// is one level-3 solve with the unpacked factor, and the m precisions
// Lambda_ki = (S22_i + C_i A^-1 C_i^T)^-1 (the Woodbury form of the
// single-point precision, A = W^T W for the whitened W) follow in one pass. Fails with the
// messages of the single-point precision ("g22 is not invertible",
// "r22 matrix not invertible").
void compute_prediction_pdfs(n_array_view<double, 3> out, n_array_view<double, 1> mean,
                             gprcv::covariance_function const& kernel, n_array_view<double const, 2> points,
                             n_array_view<double const, 1> weights, prediction_intermediates const& intermediates,
                             n_array_view<double const, 2> x, n_array_view<double const, 2> xs,
                             n_array_view<double const, 2> hs);

// The doubles a prediction of m new points from n training samples with p
// regressors at K hyperparameter points takes, from the extents alone, so
// that a caller can refuse a prediction the machine cannot hold before any
// of it is allocated: the distances and the cross matrix Kx (n x m each),
// one point's mean and the mean (m each) and the mixture parameters
// (3 x K x m, counted for the means alone too); with the densities also the
// dense factor of one point (n x n), its conditional variances and regressor
// terms (m each), its regressor block (m x p) and Gram matrix (p x p). A double, so that large extents cannot
// wrap.
double estimate_prediction_workspace_doubles(double samples, double new_points, double hyperparameter_points,
                                             double regressors, bool densities);

} // namespace telka::gprbm
