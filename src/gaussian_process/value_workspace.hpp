#pragma once

#include <memory_resource>

#include "gaussian_process/problem_descriptor.hpp"
#include "linear_algebra/decomposition.hpp"

// The negative log marginal posterior of the hyperparameters theta = (l, eta)
// of a Gaussian-process regression with a linear mean, beta and sigma^2
// integrated out, under the reference prior |Sigma(theta)|^(1/2):
//
//   F = 1/2 ln|K_eta| + 1/2 ln|A| + (n - p)/2 ln S^2 - 1/2 ln|Sigma|
//
// up to a constant, with K_eta = K + eta I = L L^T, G = K_eta^-1,
// L^-1 H^T = Q R, A = H G H^T = R^T R, Z = L^-T Q, Rm = Z Z^T, P = G - Rm,
// S^2 = y^T P y, W = P dK/dl and the 3 x 3 information matrix
//
//   Sigma = [tr(W W) tr(W P) tr(W); tr(W P) tr(P P) tr(P); tr(W) tr(P) n - p].
namespace telka::gprpt {

using lind::packed_lower_triangular_view;
using lind::packed_symmetric_view;

// The intermediates of one evaluation of F; every view points into memory
// given at setup.
struct value_workspace {
  gprcv::covariance_function_workspace* covariance_workspace = nullptr;
  gprcv::unit_diagonal_view k;             // n(n-1)/2
  gprcv::zero_diagonal_view dk;            // n(n-1)/2
  packed_lower_triangular_view<double> l;  // n(n+1)/2
  packed_symmetric_view<double> g;         // n(n+1)/2; P after a gradient evaluation
  n_array_view<double, 2> whitened;        // L^-1 H^T, n x p
  packed_lower_triangular_view<double> rt; // R^T, p(p+1)/2
  packed_symmetric_view<double> rm;        // n(n+1)/2, only when p > 0
  n_array_view<double, 2> w;               // n x n
  packed_symmetric_view<double> sigma;     // order 3; its Cholesky factor after a successful evaluation
  double log_det_l = 0.0;                  // sum of ln|L_ii|
  double s_squared = 0.0;
  // Scratch of two n x n matrices in full storage, kept between evaluations
  // so that the products run on BLAS without fresh memory each time; after
  // an evaluation slice 0 holds P (both triangles).
  n_array_view<double, 3> dense;
};

// Gives every still-empty view memory from the allocator, 64-byte aligned
// (K and dK nothing for n = 1, R^T and Rm only for p > 0, the dense scratch
// 2 n^2); views that have
// memory keep it, so one workspace serves many points.
void setup_value_workspace(value_workspace& ws, std::pmr::polymorphic_allocator<> allocator, long n, long p);

// The same for the problem's n and p, with the covariance workspace of its
// sample points made into covariance (which must be empty; it keeps its own
// resource) and linked into ws: ready to be computed at any point.
void setup_value_workspace(value_workspace& ws, memmg::managed_ptr<gprcv::covariance_function_workspace>& covariance,
                           std::pmr::polymorphic_allocator<> allocator, gprsp::problem_descriptor const& problem);

// F's intermediates at (l, eta). False when the kernel is undefined there or
// K_eta or Sigma is not positive definite; the content is then unspecified.
bool compute_value_workspace(value_workspace& ws, gprsp::problem_descriptor const& problem, double l, double eta);

// L = the Cholesky factor of K + eta I (diagonal 1 + eta); false when it is
// not positive definite.
bool compute_gl_matrix(packed_lower_triangular_view<double> l, gprcv::unit_diagonal_cview k, double eta);

// Sigma from G, Rm (subtracted when not empty) and W, for p regressors.
void compute_sigma_matrix(packed_symmetric_view<double> sigma, packed_symmetric_view<double const> g,
                          packed_symmetric_view<double const> rm, n_array_view<double const, 2> w, long p);

// The terms of F: term1 = sum ln|L_ii| = ln|K_eta| / 2; term2 = sum ln|R_ii|
// (0 for p = 0); term3 = (n - p)/2 ln S^2. compute_log_likelihood is the
// negative log-likelihood and compute_log_prior the negative log-prior, up to
// constants; compute_value = F.
double compute_log_likelihood_term1(value_workspace const& ws);
double compute_log_likelihood_term2(value_workspace const& ws);
double compute_log_likelihood_term3(value_workspace const& ws);
double compute_log_likelihood(value_workspace const& ws);
double compute_log_prior(value_workspace const& ws);
double compute_value(value_workspace const& ws);

// The lower triangle of the n x n matrix a copied into its upper triangle,
// block by block so that the strided writes stay in cache.
void mirror_lower_triangle(n_array_view<double, 2> a);

// n and p of a set-up workspace.
inline long sample_count(value_workspace const& ws) { return ws.l.order(); }
inline long regressor_count(value_workspace const& ws) { return ws.rt.order(); }

} // namespace telka::gprpt
