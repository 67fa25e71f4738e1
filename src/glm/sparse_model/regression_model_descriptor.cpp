/*
 * Fits a model of one predictor row: it builds the normalizer, link and regularizer from the
 * options, runs the fitter on them, and passes the link and normalizer on if wanted.
 */
#include "glm/sparse_model/regression_model_descriptor.hpp"

#include <utility>

#include "glm/sparse_model/fitter.hpp"

namespace telka::glmsm {

void regression_model_descriptor::fit(regression_fit_result& result, n_array_view<double const, 2> X,
                                      n_array_view<double const, 1> y) const {
  mdlpre::regression_model_normalizer normalizer(options_->normalizer, X, y);
  auto link = options_->loss_link_factory(1, 1);
  auto regularizer =
      options_->regularizer_factory->make_regularizer(X, y, options_->normalizer.with_bias, 1, link->domain_extent());
  // set_model takes the row count from this length, so it is set before the fit.
  result.model.bias_vector->resize(1);
  fitter(options_->fit).fit(result, {X, y, *link, *regularizer, normalizer});
  if (result.loss_link != nullptr) *result.loss_link = link;
  // Moved only now, since the fit reads it by reference.
  if (result.normalizer != nullptr) *result.normalizer = std::move(normalizer);
}

} // namespace telka::glmsm
