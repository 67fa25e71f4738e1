#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "model/regularizer/ridge_regularizer.hpp"
#include "n_array/n_array.hpp"

namespace telka::mdlr {
namespace {

using mapper = mdlspc::variable_mapper;

struct regularizer_case {
  std::string name;
  std::shared_ptr<ridge_regularizer const> regularizer;
  bool single_strength;
};

std::shared_ptr<ridge_regularizer const> make_ridge(std::vector<mapper::projection> list) {
  return std::make_shared<ridge_regularizer>(mapper(list));
}

// A regularizer that names a single-strength ridge mapper has the penalty
// sum_j (lambda_j w_j)^2 with lambda_j = theta on the mapper's projected
// weights and the fixed strength on the others, so its weight Hessian is
// 2 lambda_j^2 whatever the weights. The values are dyadic, so every
// expected number is exact.
TEST(single_strength_ridge_capability, names_its_mapper_exactly_for_one_hyperparameter) {
  std::vector<regularizer_case> cases{
      {"one strength with a free bias",
       make_ridge({mapper::variable_projection{0}, mapper::variable_projection{0}, mapper::fixed_projection{0.0}}),
       true},
      {"one strength and a fixed one",
       make_ridge({mapper::fixed_projection{0.5}, mapper::variable_projection{0}, mapper::variable_projection{0}}),
       true},
      {"two strengths",
       make_ridge({mapper::variable_projection{0}, mapper::variable_projection{1}, mapper::fixed_projection{0.0}}),
       false},
      {"fixed strengths only", make_ridge({mapper::fixed_projection{0.0}, mapper::fixed_projection{0.25}}), false},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    regularizer const& r = *c.regularizer;
    auto const* named = r.single_strength_ridge_mapper();
    EXPECT_EQ(named != nullptr, c.single_strength);
    if (named == nullptr) continue;
    EXPECT_EQ(named, &c.regularizer->mapper());
    long m = r.domain_extent();
    n_array<double, 1> theta{0.75};
    for (double scale : {1.0, -3.0}) {
      n_array<double, 1> w(m), hessian(m);
      for (long j = 0; j < m; ++j) w(j) = scale * (0.5 + 0.25 * static_cast<double>(j));
      ASSERT_EQ(r.compute_grad2_weight_vector(theta.cview(), w.cview(), hessian.view()), regularizer_status::computed);
      double value = 0.0, expected = 0.0;
      ASSERT_TRUE(r.compute_value(theta.cview(), w.cview(), value));
      auto projections = named->projections();
      for (long j = 0; j < m; ++j) {
        auto const& p = projections[static_cast<std::size_t>(j)];
        auto const* fixed = std::get_if<mapper::fixed_projection>(&p);
        double lambda = fixed != nullptr ? fixed->value : theta(0);
        EXPECT_EQ(hessian(j), 2.0 * lambda * lambda) << j;
        expected += (lambda * w(j)) * (lambda * w(j));
      }
      EXPECT_EQ(value, expected);
    }
  }
}

} // namespace
} // namespace telka::mdlr
