#pragma once

#include <cstdint>
#include <stdexcept>

#include "base/memory/scoped_allocator.hpp"
#include "n_array/type/n_array.hpp"

// Bayesian linear regression y = X^T w + noise with a ridge prior whose
// strength lambda is integrated out. Everything the fit needs from the data
// is in one left singular value decomposition X X^T = U diag(s^2) U^T of the
// p x n design X (one column per sample).
namespace telka::glblm2 {

struct fit_problem_descriptor {
  std::int64_t n = 0;                 // samples
  n_array_view<double const, 1> s;    // the p singular values of X, descending
  n_array_view<double const, 1> z;    // U^T (X y)
  n_array_view<double const, 2> u;    // p x p left singular vectors
  double yy = 0;                      // y^T y
};

// Thrown when X cannot be decomposed (an entry that is not finite).
class decomposition_error : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Thrown by the fit when X has a zero singular value: its features are
// linearly dependent over the samples (a duplicated or zero column, say).
// The recovery rate then stays below 1 - k/p for k zero values, so the
// integral over the rate has no lambda for its upper part, and the prior
// spread along the null directions is never narrowed by the data.
class dependent_features_error : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Fills the descriptor from X (p x n, p < n) and y (n), with s, z and U in the
// scope's memory. Singular values at or below the rounding level of the
// decomposition (s_max max(p, n) 2^-52) are set to zero: the features are
// linearly dependent over the samples, which the fit then refuses
// (dependent_features_error).
void compute_fit_problem_descriptor(fit_problem_descriptor& descriptor, scoped_allocator& scope,
                                    n_array_view<double const, 2> x, n_array_view<double const, 1> y);

} // namespace telka::glblm2
