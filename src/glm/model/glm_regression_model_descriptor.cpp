/*
 * Runs a single-predictor regression fit: the normalizer is built along with the transformed
 * features, then the link and regularizer are made, and the shared fitter finds hyperparameters
 * and weights. The normalizer and the model both end up in the result.
 */
#include "glm/model/glm_regression_model_descriptor.hpp"

#include "base/memory/scoped_allocator.hpp"
#include "glm/model/glm_fitter.hpp"
#include "model/regularizer/ridge_regularizer.hpp"
#include "n_array/type/scoped_array.hpp"

namespace telka::glmm {

std::shared_ptr<dense_regularizer_factory> make_ridge_regularizer_factory() {
  return std::make_shared<glmr::standard_regularizer_factory<mdlr::regularizer>>(
      glmr::bias_penalty::none, [](mdlspc::variable_mapper&& mapper) -> std::shared_ptr<mdlr::regularizer const> {
        return std::make_shared<mdlr::ridge_regularizer>(std::move(mapper));
      });
}

glm_regression_model_options::glm_regression_model_options()
    : normalizer{.center_target = false,
                 .center_features = true,
                 .with_bias = true,
                 .rescale_target = false,
                 .rescale_features = true},
      regularizer_factory(make_ridge_regularizer_factory()) {}

void glm_regression_model_descriptor::fit(glm_regression_fit_result& result, n_array_view<double const, 2> x,
                                          n_array_view<double const, 1> y) const {
  check_problem_shape(x, y);
  // The normalized features come from the pass that takes their statistics.
  auto scope = make_scoped_allocator();
  // Three input columns with a bias need four here; fit_normalized panics if the width differs
  // from num_features().
  auto features = allocate_scoped_array<double, 2>(
      scope, {x.rows(), x.columns() + (options_.normalizer.with_bias ? 1 : 0)});
  // Assigned before the fitter is built, which keeps a pointer to this normalizer and reads it
  // again to put the weights on the input scale.
  result.normalizer = mdlpre::regression_model_normalizer(options_.normalizer, x, y, features);
  auto link = options_.loss_link_factory(1, 1);
  auto regularizer =
      options_.regularizer_factory->make_regularizer(x, y, options_.normalizer.with_bias, 1, link->domain_extent());
  // The fit may overwrite features, which is scratch storage of this call, so x stays untouched.
  glm_fitter(options_.fit, result.normalizer).fit_normalized(result, link, regularizer, features, y);
}

} // namespace telka::glmm
