#pragma once

#include <memory>

#include "glm/model/glm_fit_options.hpp"
#include "glm/model/glm_model.hpp"
#include "glm/model/glm_regression_model_descriptor.hpp"
#include "model/preprocessing/classification_model_normalizer.hpp"

namespace telka::glmm {

struct glm_classification_model_options {
  glm_classification_model_options();

  mdlpre::classification_model_normalizer_options normalizer;
  loss_link_factory_function loss_link_factory;  // must be set by the caller
  std::shared_ptr<dense_regularizer_factory> regularizer_factory;
  glm_fit_options fit;
};

// Multi-class classification with a ridge penalty. The multinomial link
// needs class indexes: pair it with sign_targets false.
class glm_classification_model_descriptor {
public:
  explicit glm_classification_model_descriptor(glm_classification_model_options&& options)
      : options_(std::move(options)) {}

  // X is n x p (observations by features), y has n class labels.
  void fit(glm_classification_fit_result& result, n_array_view<double const, 2> x,
           n_array_view<double const, 1> y) const;

private:
  glm_classification_model_options options_;
};

} // namespace telka::glmm
