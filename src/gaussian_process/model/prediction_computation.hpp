#pragma once

#include "linear_algebra/decomposition.hpp"

// Predictions of a Gaussian-process regression at fixed hyperparameters from
// the factor L of K_eta = K + eta I over the n training points and the factor
// R^T of A = H G H^T (G = K_eta^-1, p regressors). For m new points Kx is the
// n x m cross-correlation (training points in rows), Kxx the m x m
// correlation of the new points with eta on its diagonal and Hs their
// regressors (p x m). The new targets then follow a multivariate Student-t
// with nu = n - p degrees of freedom, location the mean vector and density
// exp(-normalizer) (S^2 + r^T Lambda r)^(-(m + nu)/2) of the residual r.
namespace telka::gprm {

using lind::packed_lower_triangular_view;
using lind::packed_symmetric_view;

// alpha = G (y - H^T beta), beta = A^-1 H G y and whitened = L^-1 H^T; with
// no regressors (p n = 0) alpha = G y and the others are not touched.
void compute_prediction_intermediates(n_array_view<double, 1> alpha, n_array_view<double, 2> whitened,
                                      n_array_view<double, 1> beta, n_array_view<double const, 2> h,
                                      n_array_view<double const, 1> y, packed_lower_triangular_view<double const> l,
                                      packed_lower_triangular_view<double const> rt);

// out = Kx^T alpha, plus Hs^T beta when Hs has elements.
void compute_prediction_mean_vector(n_array_view<double, 1> out, n_array_view<double const, 1> alpha,
                                    n_array_view<double const, 1> beta, n_array_view<double const, 2> kx,
                                    n_array_view<double const, 2> hs);

// The packed lower factor L (order n) into the lower triangle of the dense
// n x n scratch (the strict upper triangle is not touched), so that solves
// with it are level-3 calls. Fails with "g22 is not invertible" when a
// diagonal entry is 0 (L singular).
void unpack_factor(n_array_view<double, 2> dense, packed_lower_triangular_view<double const> l);

// Kx (n x m) := L^-1 Kx for the dense lower L (n x n), by column blocks
// fixed by the extents with a check for interruption between them; each
// block is one solve cut into pieces of columns fixed by its extents, each
// piece a forward substitution by row blocks of L whose operations are
// nearly all one general product per block, so the bytes are the same at
// every thread count.
void solve_factor(n_array_view<double, 2> kx, n_array_view<double const, 2> l);

// The lower Cholesky factor of the predictive precision
// Lambda = (S22 + C A^-1 C^T)^-1, S22 = Kxx - Kx^T G Kx, C = Hs^T - Kx^T G H^T,
// over Kxx's storage (returned); Kx becomes L^-1 Kx. In the reversed order
// of the new points (J the reversal) J S22 J is factored, updated by one
// plane rotation per column for C A^-1 C^T (A = W^T W from the QR
// factorization of the whitened W, never formed) and inverted: J Lr^-T J
// is the factor of Lambda, so Lambda is never formed nor factored and its
// factor exists whenever S22's does. The m x m work runs on a dense scratch
// of m^2 doubles by column blocks, with a check for interruption between
// them. Fails with "g22 is not invertible" when L is singular or S22 not
// positive definite.
packed_lower_triangular_view<double> compute_prediction_pdf_matrix(packed_symmetric_view<double> kxx,
                                                                   n_array_view<double, 2> kx,
                                                                   packed_lower_triangular_view<double const> l,
                                                                   n_array_view<double const, 2> whitened,
                                                                   n_array_view<double const, 2> hs);

// The doubles a prediction of m new points from n training samples with q
// regressors takes, from the extents alone, so that a caller can refuse a
// prediction the machine cannot hold before any of it is allocated. The mean
// takes the cross matrix Kx (n x m) and the mean (m); the density adds the
// dense copy of L (n x n), the packed Kxx that becomes the precision's
// factor, the square scratch of compute_prediction_pdf_matrix and the
// regressor blocks (C, the copy of W and its QR factors). Doubles, so that
// large extents cannot wrap.
double estimate_prediction_mean_workspace_doubles(double samples, double points);
double estimate_prediction_pdf_workspace_doubles(double samples, double points, double regressors);

// m/2 ln(pi) - nu/2 ln(S^2) + ln Gamma(nu/2) - ln Gamma((m + nu)/2) - sum ln|f_ii|
// for the factor f of Lambda (order m).
double compute_pdf_log_normalizer(packed_lower_triangular_view<double const> factor, double s_squared, long nu);

} // namespace telka::gprm
