#pragma once

#include <memory_resource>

#include "gaussian_process/value_workspace.hpp"
#include "n_array/type/n_array.hpp"

// Exact first and second derivatives of F (see value_workspace.hpp) with
// respect to theta = (l, eta). Hessians of two hyperparameters are packed
// symmetric, three doubles in the order (l,l), (eta,l), (eta,eta).
namespace telka::gprpt {

// The gradient (2) and Hessian (3) of, in turn, ln|K_eta|, ln|A|, S^2 and
// ln|Sigma|, each a view into memory given at setup.
struct gradient_hessian_workspace {
  n_array_view<double, 1> gi_gradient, gi_hessian;
  n_array_view<double, 1> r_gradient, r_hessian;
  n_array_view<double, 1> s_squared_gradient, s_squared_hessian;
  n_array_view<double, 1> sigma_gradient, sigma_hessian;
};

void setup_gradient_hessian_workspace(gradient_hessian_workspace& gw, std::pmr::polymorphic_allocator<> allocator);

// The three n x n matrices the derivatives are computed in, for a caller
// that evaluates derivatives at many points: matrices this large come fresh
// from the kernel on every allocation, and touching their pages anew costs a
// tenth of an evaluation. Sized on first use, kept until destroyed.
struct gradient_scratch {
  n_array<double, 1> storage;
};

// The derivatives at the theta (with length scale l) where ws was computed.
// It works in ws's B and C, which no longer hold their values afterwards;
// everything else in ws keeps its meaning.
// The first form takes its three n x n matrices from the thread's scoped
// allocator, the second from scratch.
void compute_gradient_hessian_workspace(gradient_hessian_workspace& gw, value_workspace& ws,
                                        gprsp::problem_descriptor const& problem, double l);
void compute_gradient_hessian_workspace(gradient_hessian_workspace& gw, value_workspace& ws,
                                        gprsp::problem_descriptor const& problem, double l,
                                        gradient_scratch& scratch);

// The gradient and the lower triangle of the Hessian of F in natural
// parameters, from the terms (the upper triangle is not written).
void compute_gradient_hessian(n_array_view<double, 1> gradient, n_array_view<double, 2, linb::symmetric_structure> hessian,
                              gradient_hessian_workspace const& gw, value_workspace const& ws);

// Each adds its term of F's gradient or Hessian (lower triangle) to out.
void compute_gradient_log_likelihood_term1(n_array_view<double, 1> out, gradient_hessian_workspace const& gw);
void compute_gradient_log_likelihood_term2(n_array_view<double, 1> out, gradient_hessian_workspace const& gw);
void compute_gradient_log_likelihood_term3(n_array_view<double, 1> out, gradient_hessian_workspace const& gw,
                                           value_workspace const& ws);
void compute_gradient_log_prior(n_array_view<double, 1> out, gradient_hessian_workspace const& gw);
void compute_hessian_log_likelihood_term1(n_array_view<double, 2, linb::symmetric_structure> out,
                                          gradient_hessian_workspace const& gw);
void compute_hessian_log_likelihood_term2(n_array_view<double, 2, linb::symmetric_structure> out,
                                          gradient_hessian_workspace const& gw);
void compute_hessian_log_likelihood_term3(n_array_view<double, 2, linb::symmetric_structure> out,
                                          gradient_hessian_workspace const& gw, value_workspace const& ws);
void compute_hessian_log_prior(n_array_view<double, 2, linb::symmetric_structure> out,
                               gradient_hessian_workspace const& gw);

} // namespace telka::gprpt
