#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "glm/algorithm/variable_mapper_utility.hpp"
#include "glm/regularizer/regularizer_factory.hpp"
#include "model/space/variable_mapper.hpp"

namespace telka::glmr {

// Whether the bias weights are fixed at 0.0 (no penalty) or share the
// hyperparameter of the other weights.
enum class bias_penalty { none, shared };

// Makes the standard variable mapper of the model's weight layout (or
// takes the provided one when it has weights) and hands it to the maker,
// which builds the regularizer around it.
template <class R>
class standard_regularizer_factory final : public regularizer_factory<R> {
public:
  using maker_type = std::function<std::shared_ptr<R const>(mdlspc::variable_mapper&&)>;

  standard_regularizer_factory(bias_penalty bias, maker_type&& maker)
      : regularize_bias_(bias == bias_penalty::shared), maker_(std::move(maker)) {}

  // y is not read. An empty maker throws std::bad_function_call.
  std::shared_ptr<R const> make_regularizer(n_array_view<double const, 2> X, n_array_view<double const, 1>,
                                            bool with_bias, long K, long D) const override {
    auto mapper = glma::make_variable_mapper(provided_mapper_, X.columns(), with_bias, regularize_bias_, K, D);
    return maker_(std::move(mapper));
  }

private:
  mdlspc::variable_mapper provided_mapper_;
  bool regularize_bias_;
  maker_type maker_;
};

} // namespace telka::glmr
