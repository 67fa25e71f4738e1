#pragma once

#include <memory>

#include "glm/model/glm_fit_options.hpp"
#include "glm/model/glm_model.hpp"
#include "model/loss_link/multilinear_loss_link.hpp"
#include "model/preprocessing/model_normalizer.hpp"
#include "n_array/type/n_array_view.hpp"

namespace telka::mdlr {
class regularizer;
}
namespace telka::glmj {
class dense_aloocv_objective;
}

namespace telka::glmm {

// Checks that a problem has observations and one target per observation;
// throws std::invalid_argument with a message saying what is wrong.
void check_problem_shape(n_array_view<double const, 2> x, n_array_view<double const, 1> y);

// Fits a dense regularized GLM on the normalized problem: the hyperparameters
// are given by the options' specifier or chosen by minimizing the ALO-CV loss
// over them, each evaluation fitting the weights. The options and the
// normalizer must outlive the fitter.
class glm_fitter {
public:
  glm_fitter(glm_fit_options const& options, mdlpre::model_normalizer const& normalizer)
      : options_(&options), normalizer_(&normalizer) {}
  glm_fitter(glm_fit_options&&, mdlpre::model_normalizer const&) = delete; // both must outlive it
  glm_fitter(glm_fit_options const&, mdlpre::model_normalizer&&) = delete;

  // X is n x p (observations by features), y has n entries.
  void fit(glm_fit_result& result, std::shared_ptr<mdll::multilinear_loss_link const> const& link,
           std::shared_ptr<mdlr::regularizer const> const& regularizer, n_array_view<double const, 2> x,
           n_array_view<double const, 1> y) const;

  // The same from the features the normalizer has transformed already
  // (n x num_features, one row per observation), which the fit may
  // overwrite.
  void fit_normalized(glm_fit_result& result, std::shared_ptr<mdll::multilinear_loss_link const> const& link,
                      std::shared_ptr<mdlr::regularizer const> const& regularizer,
                      n_array_view<double, 2> normalized_x, n_array_view<double const, 1> y) const;

private:
  void search_hyperparameters(glm_fit_result& result, glmj::dense_aloocv_objective& objective,
                              std::shared_ptr<mdll::multilinear_loss_link const> const& link,
                              mdlr::regularizer const& regularizer) const;

  glm_fit_options const* options_;
  mdlpre::model_normalizer const* normalizer_;
};

} // namespace telka::glmm
