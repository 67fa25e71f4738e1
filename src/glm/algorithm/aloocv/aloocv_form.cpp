/*
 * Reads the link, the regularizer and the extents into a shape, then turns that shape alone into
 * the form of the computation.
 */
#include "glm/algorithm/aloocv/aloocv_form.hpp"

#include <variant>

#include "model/space/variable_mapper.hpp"

namespace telka::glmalo {

aloocv_request_shape describe_aloocv_request(mdll::multilinear_loss_link const& link,
                                             mdlr::regularizer const& regularizer, long observations) {
  // The regularizer is asked for its ridge mapper only under a squared-error link, so a null ridge
  // covers both ways of missing the closed form.
  auto const* ridge = link.is_squared_error() ? regularizer.single_strength_ridge_mapper() : nullptr;
  long penalized = 0;
  if (ridge != nullptr)
    for (auto const& p : ridge->projections())
      penalized += std::holds_alternative<mdlspc::variable_mapper::variable_projection>(p) ? 1 : 0;
  return {.closed_form_ridge = ridge != nullptr,
          .weights = regularizer.domain_extent(),
          .penalized_weights = penalized,
          .predictors = link.domain_extent(),
          .observations = observations};
}

aloocv_form choose_aloocv_form(aloocv_request_shape const& shape) {
  if (shape.closed_form_ridge)
    return shape.penalized_weights > shape.observations ? aloocv_form::ridge_sample_space
                                                        : aloocv_form::ridge_weight_space;
  // Ties stay in weight space: D = 2 and n = 50 keep 100 weights there, and 101 go to sample
  // space.
  return shape.predictors * shape.observations < shape.weights ? aloocv_form::sample_space
                                                               : aloocv_form::weight_space;
}

} // namespace telka::glmalo
