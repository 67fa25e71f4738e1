#pragma once

#include "n_array/type/n_array.hpp"
#include "trust_region/optimization/trust_region_optimizer.hpp"

// Two-class logistic regression at the maximum of the posterior under the
// Jeffreys prior (proportional to the square root of the determinant of the
// Fisher information), found by the trust-region optimizer from w = 0.
namespace telka::glmjfm {

struct model_options {
  opttr::optimizer_options optimizer;
};

// The fit's result, in storage of the caller's.
struct model {
  n_array_view<double, 1> weights;                             // d
  n_array_view<double, 2, linb::symmetric_structure> hessian;  // d x d, lower triangle written
};

class model_descriptor {
public:
  explicit model_descriptor(model_options const& options) : options_(&options) {}
  explicit model_descriptor(model_options&&) = delete; // the options must outlive it

  // X is d x n (one column per sample, n >= d), y holds n targets (0.0 the
  // negative class, anything else the positive one). The weights at the
  // last accepted point and the Hessian of the negative log posterior there;
  // the optimizer's convergence is not required.
  void fit(model& result, n_array_view<double const, 2> x, n_array_view<double const, 1> y) const;

private:
  model_options const* options_;
};

} // namespace telka::glmjfm
