#include "glm/algorithm/aloocv/aloocv_form.hpp"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "glm/support/quartic_regularizer.hpp"
#include "model/loss_link/l2_loss_link.hpp"
#include "model/loss_link/multinomial_logistic_loss_link.hpp"
#include "model/regularizer/ridge_regularizer.hpp"

namespace telka::glmalo {
namespace {

using mapper = mdlspc::variable_mapper;

// p features taking the hyperparameters in turn over `strengths` groups,
// then a free bias, for each of `classes` predictor rows.
std::vector<mapper::projection> projections(long p, long strengths, long classes) {
  std::vector<mapper::projection> list;
  for (long c = 0; c < classes; ++c) {
    for (long f = 0; f < p; ++f) list.emplace_back(mapper::variable_projection{f % strengths});
    list.emplace_back(mapper::fixed_projection{0.0});
  }
  return list;
}

struct request_case {
  std::string name;
  std::shared_ptr<mdll::multilinear_loss_link const> link;
  std::shared_ptr<mdlr::regularizer const> regularizer;
  long observations;
  aloocv_form form;
};

// Every combination of link and regularizer reaches the form of the table
// in the header: the closed form for the squared error with one ridge
// strength, on the side of the fewer of penalized weights and
// observations; the general computation for everything else, in sample
// space exactly when the weights outnumber the predictor rows.
TEST(aloocv_form, each_request_reaches_the_form_of_its_shape) {
  auto l2 = std::make_shared<mdll::l2_loss_link>();
  auto softmax = std::make_shared<mdll::multinomial_logistic_loss_link>(3, 0);
  auto ridge = [](long p, long strengths, long classes) {
    return std::make_shared<mdlr::ridge_regularizer>(mapper(projections(p, strengths, classes)));
  };
  auto quartic = [](long p, long classes) {
    return std::make_shared<glmtest::quartic_regularizer>(mapper(projections(p, 1, classes)));
  };
  std::vector<request_case> cases{
      // P = 12 penalized weights beside the free bias (m = 13).
      {"ridge, P = n - 1", l2, ridge(12, 1, 1), 13, aloocv_form::ridge_weight_space},
      {"ridge, P = n", l2, ridge(12, 1, 1), 12, aloocv_form::ridge_weight_space},
      {"ridge, P = n + 1", l2, ridge(12, 1, 1), 11, aloocv_form::ridge_sample_space},
      // Two strengths: the general computation, m = 13 against n D.
      {"two strengths, m = n D", l2, ridge(12, 2, 1), 13, aloocv_form::weight_space},
      {"two strengths, m > n D", l2, ridge(12, 2, 1), 12, aloocv_form::sample_space},
      {"quartic, m = n D", l2, quartic(12, 1), 13, aloocv_form::weight_space},
      {"quartic, m > n D", l2, quartic(12, 1), 12, aloocv_form::sample_space},
      // Three classes of 12 + 1 weights: m = 39 against 3 n.
      {"softmax ridge, m = n D", softmax, ridge(12, 1, 3), 13, aloocv_form::weight_space},
      {"softmax ridge, m > n D", softmax, ridge(12, 1, 3), 12, aloocv_form::sample_space},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    auto shape = describe_aloocv_request(*c.link, *c.regularizer, c.observations);
    EXPECT_EQ(choose_aloocv_form(shape), c.form);
    EXPECT_EQ(shape.weights, c.regularizer->domain_extent());
    EXPECT_EQ(shape.predictors, c.link->domain_extent());
    if (shape.closed_form_ridge) {
      EXPECT_EQ(shape.penalized_weights, 12);
    }
  }
}

} // namespace
} // namespace telka::glmalo
