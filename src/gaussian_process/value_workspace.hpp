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
//
// Every trace of a product of P with symmetric matrices M_k is computed in
// the whitened coordinates of Y = (I - Q Q^T) L^-1, for which P = Y^T Y:
//
//   tr(P M_1 P M_2 ... P M_k) = tr(M~_1 M~_2 ... M~_k),  M~ = Y M Y^T,
//
// so W turns into B = Y dK Y^T and P into C = Y Y^T, both symmetric: each is
// one congruence by the factor (no n x n product with P), and the traces of
// Sigma are Frobenius sums of B and C.
namespace telka::gprpt {

using lind::packed_lower_triangular_view;
using lind::packed_symmetric_view;

// The intermediates of one evaluation of F; every view points into memory
// given at setup.
struct value_workspace {
  // The kernel matrices K and dK are not kept: they are formed from the
  // covariance workspace, n(n-1)/2 exponentials, when an evaluation needs
  // them.
  gprcv::covariance_function_workspace* covariance_workspace = nullptr;
  packed_lower_triangular_view<double> l;  // n(n+1)/2
  n_array_view<double, 2> whitened;        // L^-1 H^T, n x p
  packed_lower_triangular_view<double> rt; // R^T, p(p+1)/2
  n_array_view<double, 2> q;               // Q = L^-1 H^T R^-1, n x p, orthonormal columns
  // B = Y dK Y^T and C = Y Y^T, n x n in full storage, lower triangle; a
  // gradient evaluation uses both as its working storage.
  n_array_view<double, 2> b;
  n_array_view<double, 2> c;
  packed_symmetric_view<double> sigma; // order 3; its Cholesky factor after a successful evaluation
  double log_det_l = 0.0;              // sum of ln|L_ii|
  double s_squared = 0.0;
  // The same traces with G = K_eta^-1 in place of P, for the derivatives of
  // ln|K_eta|: tr(G dK), tr(G), tr(G dK G dK), tr(G dK G), tr(G G).
  double g_traces[5] = {};
};

// Gives every still-empty view memory from the allocator, 64-byte aligned
// (R^T and Q only for p > 0, B and C n^2 each);
// views that have memory keep it, so one workspace serves many points.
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

// The entries of the Schur complement of the (scale, scale) entry of Sigma,
// tr(W W) - tr(W)^2/(n-p), tr(W P) - tr(W) tr(P)/(n-p) and
// tr(P P) - tr(P)^2/(n-p), as the Frobenius products of the centred
// B - beta I' and C - gamma I' (I' = I - Q Q^T, whose trace is n - p; beta
// and gamma the mean eigenvalues of B and C on its range). The differences of
// the uncentred traces lose all their digits where P is close to a multiple
// of I', which is where the prior is flat in eta.
struct centred_sigma_traces {
  double ww = 0.0, wp = 0.0, pp = 0.0;
};

// Sigma from B = Y dK Y^T and C = Y Y^T (lower triangles) and the Q (n x p)
// of the regressors: tr(W W) = tr(B B), tr(W P) = tr(B C), tr(W) = tr(B),
// tr(P P) = tr(C C), tr(P) = tr(C); with the centred traces, all in one
// pass over B and C.
centred_sigma_traces compute_sigma_matrix(packed_symmetric_view<double> sigma, n_array_view<double const, 2> b,
                                          n_array_view<double const, 2> c, n_array_view<double const, 2> q);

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

// The lower triangle of the n x n a from a strictly lower packed triangle
// (the kernel matrices' storage) and the given diagonal.
void fill_lower_triangle(n_array_view<double, 2> a, double const* strict, double diagonal);

// The same with a zero diagonal, from the strictly lower packed triangle held
// at the start of a's own storage.
void unpack_strict_lower_in_place(n_array_view<double, 2> a);

// n and p of a set-up workspace.
inline long sample_count(value_workspace const& ws) { return ws.l.order(); }
inline long regressor_count(value_workspace const& ws) { return ws.rt.order(); }

} // namespace telka::gprpt
