#pragma once

#include <memory_resource>

#include "base/memory/scoped_allocator.hpp"
#include "n_array/type/n_array.hpp"

// The negative log posterior of two-class logistic regression under the
// Jeffreys prior, with d features and n samples:
//
//   F(w) = sum over positive s of log(1 + exp(-u_s))
//        + sum over negative s of log(1 + exp(u_s)) - (1/2) log det A,
//
// u = X^T w, a_s = p_s (1 - p_s) with p_s = e_s / (1 + e_s), e_s = exp(u_s),
// and A = X diag(a) X^T the Fisher information. The log-determinant comes
// from the triangular factor R of the QR factorization of
// (X diag(sqrt(a)))^T: A = R^T R, so (1/2) log det A = sum_i log |R_ii|.
// y_s == 0.0 marks a negative sample; every other target (NaN included) is
// positive.
namespace telka::glmjfp {

struct problem_descriptor {
  n_array_view<double const, 1> y;  // n targets
  n_array_view<double const, 2> x;  // d x n, one column per sample
};

// What one point costs to know: e, the factor R and the value's two terms.
struct value_workspace {
  n_array<double, 1> e;  // n
  n_array<double, 2> r;  // d x d, upper triangle significant
  double cost = 0;       // the logistic loss
  double log_prior = 0;  // -sum_i log |R_ii|
};

// Built for one gradient-and-Hessian evaluation.
struct gradient_hessian_workspace {
  n_array_view<double, 2> z;                            // R^-T X, d x n
  n_array_view<double, 2, linb::symmetric_structure> t;  // sum_s,t a'_s a'_t (z_s . z_t)^2 x_s x_t^T, lower
  n_array_view<double, 1> g;                            // the gradient of log det A
};

// Arrays of the value workspace for n samples and d features from the
// resource.
void setup_value_workspace(value_workspace& workspace, std::pmr::memory_resource* resource, long n, long d);

// e, R, the cost and the log-prior term at w. Needs n >= d.
void compute_value_workspace(value_workspace& workspace, problem_descriptor const& problem,
                             n_array_view<double const, 1> w);

// value = cost + log-prior term; true when it is finite.
bool compute_value(double& value, value_workspace const& workspace);

// Arrays of the gradient-and-Hessian workspace from the scope.
void setup_gradient_hessian_workspace(gradient_hessian_workspace& workspace, scoped_allocator& scope, long n, long d);

// Z, T and g from the value workspace at the same point.
void compute_gradient_hessian_workspace(gradient_hessian_workspace& workspace, value_workspace const& value,
                                        problem_descriptor const& problem);

// The gradient and the lower triangle of the Hessian of F; false when either
// is not finite (the Hessian is not computed after a non-finite gradient).
bool compute_gradient_hessian(n_array_view<double, 1> gradient,
                              n_array_view<double, 2, linb::symmetric_structure> hessian,
                              value_workspace const& value, gradient_hessian_workspace const& workspace,
                              problem_descriptor const& problem);

// Element-wise pieces over the n samples, from e.
//
// e_s = exp(u_s) with u = X^T w.
void compute_exp_u_vector(n_array_view<double, 1> e, n_array_view<double const, 2> x,
                          n_array_view<double const, 1> w);
// The logistic loss: the plain sum of log1p(y_s == 0 ? e_s : 1 / e_s).
double compute_cost_value(n_array_view<double const, 1> y, n_array_view<double const, 1> e);
// Its derivative in u_s: (y_s == 0 ? e_s : -1) / (e_s + 1).
void compute_cost_dot_vector(n_array_view<double, 1> c, n_array_view<double const, 1> y,
                             n_array_view<double const, 1> e);
// da/du = a (1 - 2p).
void compute_a_dot1_vector(n_array_view<double, 1> a1, n_array_view<double const, 1> e);
// d2a/du2 = a (1 - 6p + 6p^2).
void compute_a_dot2_vector(n_array_view<double, 1> a2, n_array_view<double const, 1> e);

} // namespace telka::glmjfp
