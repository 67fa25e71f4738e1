#include "glm/sparse_model/classification_model_descriptor.hpp"

#include <utility>

#include "base/system/panic.hpp"
#include "glm/sparse_model/fitter.hpp"

namespace telka::glmsm {

// The normalizer turns the labels into class indexes; the link and the
// regularizer are made for its class count, which must be that of the
// labels found (a larger count would ask for classes without samples).
void classification_model_descriptor::fit(classification_fit_result& result, n_array_view<double const, 2> X,
                                          n_array_view<double const, 1> y) const {
  mdlpre::classification_model_normalizer normalizer(options_->normalizer, X, y);
  long classes = normalizer.num_classes();

  // The region walk and the model need as many classes as the labels
  // have. A class count given in the options that exceeds the labels found
  // would ask for classes without a single sample: their predictors would
  // be unbounded in the inner fits, and the model could not say what such a
  // class means. (A smaller count is refused by the normalizer itself.)
  //
  // With the engine's options the count is always taken from the labels,
  // so this refusal only meets callers that set it themselves.
  //
  // Nothing has been built yet: the refusal costs nothing but the
  // normalizer.
  if (classes != static_cast<long>(normalizer.labels().size())) {
    TELKA_PANIC("not ready to handle this case yet");
  }
  auto link = options_->loss_link_factory(classes, classes);
  auto regularizer =
      options_->regularizer_factory->make_regularizer(X, y, normalizer.with_bias(), classes, link->domain_extent());
  result.model.bias_vector->resize(classes);
  fitter(options_->fit).fit(result, {X, y, *link, *regularizer, normalizer});
  if (result.loss_link != nullptr) *result.loss_link = link;
  if (result.normalizer != nullptr) *result.normalizer = std::move(normalizer);
}

} // namespace telka::glmsm
