#include "glm/model/glm_classification_model_descriptor.hpp"

#include "base/system/panic.hpp"
#include "glm/model/glm_fitter.hpp"

namespace telka::glmm {

// The defaults: centred and rescaled features with a bias column, the class
// count taken from the labels, and targets signed (-1 for the smallest label,
// +1 otherwise). The multinomial link needs class indexes instead, so a caller
// that pairs these options with it turns sign_targets off. The ALO-CV loss of
// a classifier is flatter in its hyperparameters than that of a regression,
// so the outer search stops at a scaled gradient norm of 0.1.
glm_classification_model_options::glm_classification_model_options()
    : normalizer{.center_features = true,
                 .rescale_features = true,
                 .with_bias = true,
                 .num_classes = 0,
                 .sign_targets = true},
      regularizer_factory(make_ridge_regularizer_factory()) {
  fit.outer_optimizer = make_glm_optimizer_options(0.1);
}

void glm_classification_model_descriptor::fit(glm_classification_fit_result& result,
                                              n_array_view<double const, 2> x,
                                              n_array_view<double const, 1> y) const {
  check_problem_shape(x, y);
  // The normalizer maps the labels to class indexes (or signs) and must live
  // in the result: the fitter reads the problem's scales through it while it
  // fits, and the model on the input scale is built from them at the end.
  result.normalizer = mdlpre::classification_model_normalizer(options_.normalizer, x, y);
  long classes = result.normalizer.num_classes();
  if (classes != static_cast<long>(result.normalizer.labels().size())) {
    // More classes than the labels show: the link would have classes without
    // any observation, whose weights the data cannot determine.
    TELKA_PANIC("not ready to handle this case yet");
  }
  auto link = options_.loss_link_factory(classes, classes);
  auto regularizer = options_.regularizer_factory->make_regularizer(x, y, options_.normalizer.with_bias, classes,
                                                                    link->domain_extent());
  glm_fitter(options_.fit, result.normalizer).fit(result, link, regularizer, x, y);
}

} // namespace telka::glmm
