#pragma once

#include <memory>

#include "n_array/type/n_array_view.hpp"

namespace telka::glmr {

// Builds the regularizer R (a dense regularizer or a pseudo regularizer) of
// one fit from the shape of its problem: the feature matrix X (n x p), the
// targets y, the bias flag, the class count K and the number D of
// predictor rows.
template <class R>
class regularizer_factory {
public:
  virtual ~regularizer_factory() = default;
  virtual std::shared_ptr<R const> make_regularizer(n_array_view<double const, 2> X, n_array_view<double const, 1> y,
                                                    bool with_bias, long K, long D) const = 0;
};

} // namespace telka::glmr
