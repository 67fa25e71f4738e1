#include "computation_server/engine/hyperparameter_utility.hpp"

#include "base/assert/assert.hpp"

namespace telka::csven {

void make_hyperparameter_specifier(hyperparameter_specifier_function& specifier,
                                   n_array_view<double const, 1> hyperparameter_vector) {
  // No values: the fit chooses the hyperparameters itself.
  if (hyperparameter_vector.extent() == 0) {
    return;
  }
  // The callable holds a view of the request's values, which outlive the fit.
  // The fit calls it with a view sized to the model's hyperparameter count; a
  // request with another count fails the request through the assertion, whose
  // text shows both extents.
  specifier = [hyperparameter_vector](n_array_view<double, 1> hyperparameter_vector_p) {
    // Copied element by element, in order.
    TELKA_ASSERT(hyperparameter_vector_p.extent() == hyperparameter_vector.extent());
    for (long i = 0; i < hyperparameter_vector.extent(); ++i) {
      hyperparameter_vector_p(i) = hyperparameter_vector(i);
    }
  };
}

} // namespace telka::csven
