#pragma once

// Multinomial problems of any shape, wide ones (more weights than predictor
// rows n D) above all, for the tests that hold the sample-space forms
// against the dense ones: features as rows, observations as columns, the
// bias row of ones last; and the objective seen through a wrapper that
// does not prefer the structured Hessian, so that the optimizer takes the
// dense path as the oracle.
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "glm/algorithm/variable_mapper_utility.hpp"
#include "model/space/variable_mapper.hpp"
#include "n_array/type/n_array.hpp"
#include "optimization/algorithm/objective.hpp"

namespace telka::glmtest {

// K classes of which F (reference) have no predictor row, so D = K - F;
// p features and n observations, with or without the bias row.
struct multinomial_shape {
  long classes;
  long reference;
  long p;
  long n;
  bool bias;
};

inline long predictor_rows(multinomial_shape const& s) { return s.classes - s.reference; }

inline std::string describe(multinomial_shape const& s) {
  return "K=" + std::to_string(s.classes) + " F=" + std::to_string(s.reference) + " p=" + std::to_string(s.p) +
         " n=" + std::to_string(s.n) + " bias=" + std::to_string(s.bias);
}

// X (p' x n): observation by observation, its p features drawn standard
// normal divided by spread, then the bias entry 1 (which draws nothing).
inline n_array<double, 2> make_multinomial_features(multinomial_shape const& s, std::mt19937_64& rng,
                                                    double spread = 1.0) {
  std::normal_distribution<double> normal;
  n_array<double, 2> x(s.p + (s.bias ? 1 : 0), s.n);
  for (long i = 0; i < s.n; ++i) {
    for (long f = 0; f < s.p; ++f) x(f, i) = normal(rng) / spread;
    if (s.bias) x(s.p, i) = 1.0;
  }
  return x;
}

// Observation i in class (i * stride) mod K.
inline n_array<double, 1> make_class_targets(multinomial_shape const& s, long stride = 1) {
  n_array<double, 1> y(s.n);
  for (long i = 0; i < s.n; ++i) y(i) = static_cast<double>((i * stride) % s.classes);
  return y;
}

// One ridge strength for every feature weight, or (two_groups) the first
// half of the features under hyperparameter 0 and the rest under 1; the
// bias weights unpenalized.
inline mdlspc::variable_mapper make_feature_mapper(multinomial_shape const& s, bool two_groups) {
  auto mapper = glma::make_variable_mapper(mdlspc::variable_mapper{}, s.p, s.bias, false, s.classes,
                                           predictor_rows(s));
  if (!two_groups) return mapper;
  long variables = s.p + (s.bias ? 1 : 0);
  std::vector<mdlspc::variable_mapper::projection> projections(mapper.projections().begin(),
                                                               mapper.projections().end());
  for (std::size_t k = 0; k < projections.size(); ++k) {
    long f = static_cast<long>(k) % variables;
    if (f < s.p && f >= s.p / 2) projections[k] = mdlspc::variable_mapper::variable_projection{1};
  }
  return mdlspc::variable_mapper(projections);
}

// Every operation of the wrapped objective but its preference for the
// structured Hessian: a minimization of it takes the dense path.
class dense_path_objective final : public optj::objective {
public:
  explicit dense_path_objective(optj::objective& inner) : inner_(&inner) {}
  std::unique_ptr<optj::evaluation_state> make_evaluation_state() const override {
    return inner_->make_evaluation_state();
  }
  bool compute_evaluation_state(optj::point_view x, optj::evaluation_state* state) const override {
    return inner_->compute_evaluation_state(x, state);
  }
  bool compute_value(optj::point_view x, optj::evaluation_state* state, double& value) override {
    return inner_->compute_value(x, state, value);
  }
  bool compute_gradient(optj::point_view x, optj::evaluation_state* state, optj::gradient_view g) override {
    return inner_->compute_gradient(x, state, g);
  }
  bool compute_hessian(optj::point_view x, optj::evaluation_state* state, optj::hessian_view h) override {
    return inner_->compute_hessian(x, state, h);
  }
  bool compute_gradient_hessian(optj::point_view x, optj::evaluation_state* state, optj::gradient_view g,
                                optj::hessian_view h) override {
    return inner_->compute_gradient_hessian(x, state, g, h);
  }

private:
  optj::objective* inner_;
};

} // namespace telka::glmtest
