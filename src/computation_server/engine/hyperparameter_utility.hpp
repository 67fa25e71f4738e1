#pragma once

#include "glm/model/glm_fit_options.hpp"
#include "n_array/type/n_array_view.hpp"

namespace telka::csven {

// Called by a GLM fit with a view of the hyperparameter vector the model
// wants; it writes the hyperparameters the fit is to use.
using hyperparameter_specifier_function = decltype(glmm::glm_fit_options::hyperparameter_specifier);

// An empty `hyperparameter_vector` leaves `specifier` as it is, so that the
// fit chooses the hyperparameters itself. Otherwise `specifier` becomes a
// callable that copies the given values into the fit's vector, after
// asserting that the model wants exactly that many. The callable keeps a
// view, not a copy: the values must outlive the fit (the request does).
void make_hyperparameter_specifier(hyperparameter_specifier_function& specifier,
                                   n_array_view<double const, 1> hyperparameter_vector);

} // namespace telka::csven
