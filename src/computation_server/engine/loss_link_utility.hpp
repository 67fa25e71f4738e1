#pragma once

#include "computation_server/protocol/protocol_enums.hpp"
#include "glm/model/glm_regression_model_descriptor.hpp"
#include "n_array/type/n_array_view.hpp"

namespace telka::csven {

// The factory makes the loss link of a fit from two counts (a, b): the model
// descriptors pass (1, 1) for a regression and (K, K) for a classification
// of K classes.
//
// multinomial_logistic: K = a classes, a - b reference classes (none when a
// equals b). multinomial_logistic_baseline: K = a classes with one reference
// class when a equals b, a - b otherwise. l2 and every other value: the
// squared-error link, whatever the counts.
glmm::loss_link_factory_function make_loss_link_factory(csvpv1::loss_link_t loss_link);

// True exactly for l2: the request takes the regression arm of a fit; every
// other value takes the classification arm.
bool is_regression_loss_link(csvpv1::loss_link_t loss_link);

// The number of distinct finite labels of a classification target: the
// class count the fits' memory estimates take before the labels are checked.
double count_classes(n_array_view<double const, 1> labels);

} // namespace telka::csven
