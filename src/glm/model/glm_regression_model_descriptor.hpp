#pragma once

#include <functional>
#include <memory>

#include "glm/model/glm_fit_options.hpp"
#include "glm/model/glm_model.hpp"
#include "model/loss_link/multilinear_loss_link.hpp"
#include "model/preprocessing/regression_model_normalizer.hpp"
#include "glm/regularizer/standard_regularizer_factory.hpp"
#include "model/regularizer/regularizer.hpp"

namespace telka::glmm {

using loss_link_factory_function = std::function<std::shared_ptr<mdll::multilinear_loss_link const>(long, long)>;
using dense_regularizer_factory = glmr::regularizer_factory<mdlr::regularizer>;

// The default regularizer: one ridge hyperparameter for every weight but the
// biases, which are not penalized.
std::shared_ptr<dense_regularizer_factory> make_ridge_regularizer_factory();

struct glm_regression_model_options {
  glm_regression_model_options();

  mdlpre::regression_model_normalizer_options normalizer;
  loss_link_factory_function loss_link_factory;  // must be set by the caller
  std::shared_ptr<dense_regularizer_factory> regularizer_factory;
  glm_fit_options fit;
};

// Least-squares regression with a ridge penalty.
class glm_regression_model_descriptor {
public:
  explicit glm_regression_model_descriptor(glm_regression_model_options&& options) : options_(std::move(options)) {}

  // X is n x p (observations by features), y has n targets.
  void fit(glm_regression_fit_result& result, n_array_view<double const, 2> x, n_array_view<double const, 1> y) const;

private:
  glm_regression_model_options options_;
};

} // namespace telka::glmm
