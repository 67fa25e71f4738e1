#pragma once

#include <functional>
#include <memory>

#include "glm/regularizer/regularizer_factory.hpp"
#include "glm/sparse_optimization/optimizer.hpp"
#include "model/loss_link/multilinear_loss_link.hpp"
#include "model/preprocessing/classification_model_normalizer.hpp"
#include "model/preprocessing/regression_model_normalizer.hpp"
#include "model/sparse_regularizer/pseudo_regularizer.hpp"
#include "n_array/type/n_array.hpp"

namespace telka::glmsm {

// Gives the start hyperparameters (k entries).
using hyperparameter_initializer_function = std::function<void(n_array_view<double, 1>)>;
// Gives start weights as values and their weight numbers.
using warm_start_provider_function = std::function<void(n_array<double, 1>&, n_array<long, 1>&)>;

struct fit_options {
  // Either may be set by the caller; the fit calls neither (the walk always
  // starts from the region of the unregularized weights at theta = 0).
  hyperparameter_initializer_function hyperparameter_initializer;
  warm_start_provider_function warm_start_provider;
  glmso::optimizer_options optimizer;
};

using loss_link_factory_function =
    std::function<std::shared_ptr<mdll::multilinear_loss_link const>(long classes, long rows)>;

struct regression_model_options {
  mdlpre::regression_model_normalizer_options normalizer;
  loss_link_factory_function loss_link_factory;
  // The caller's.
  glmr::regularizer_factory<mdlsr::pseudo_regularizer> const* regularizer_factory = nullptr;
  fit_options fit;
};

struct classification_model_options {
  mdlpre::classification_model_normalizer_options normalizer;
  loss_link_factory_function loss_link_factory;
  glmr::regularizer_factory<mdlsr::pseudo_regularizer> const* regularizer_factory = nullptr;
  fit_options fit;
};

} // namespace telka::glmsm
