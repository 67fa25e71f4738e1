#pragma once

#include "glm/sparse_objective/normalized_features.hpp"
#include "n_array/type/n_array.hpp"

namespace telka::glmtest {

// Features given as X^T (p' x n), already normalized, as a fit reads them:
// X (n x p') with means 0 and scales 1 and no bias row, whose values are
// those of X^T to the bit.
struct given_features {
  n_array<double, 2> x;
  n_array<double, 1> means, scales;

  given_features() = default;
  explicit given_features(n_array_view<double const, 2> xt)
      : x(xt.columns(), xt.rows()), means(shape<1>{xt.rows()}, 0.0), scales(shape<1>{xt.rows()}, 1.0) {
    for (long f = 0; f < xt.rows(); ++f)
      for (long s = 0; s < xt.columns(); ++s) x(s, f) = xt(f, s);
  }
  glmc::normalized_features view() const { return {x.cview(), means.cview(), scales.cview()}; }
};

} // namespace telka::glmtest
