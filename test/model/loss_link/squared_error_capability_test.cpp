#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/loss_link/l2_loss_link.hpp"
#include "model/loss_link/multinomial_logistic_loss_link.hpp"
#include "n_array/n_array.hpp"

namespace telka::mdll {
namespace {

struct link_case {
  std::string name;
  std::shared_ptr<multilinear_loss_link const> link;
  bool squared_error;
};

// A link that declares the squared error has one predictor row, and its loss
// and first two derivatives are (q - y)^2, 2 (q - y) and 2 at every sample;
// a link that does not is told apart by its values. The binary link with a
// reference class has one predictor row too, and is no squared error. The
// samples' values are small dyadic numbers, so every expected value is exact.
TEST(squared_error_capability, holds_exactly_for_the_links_that_declare_it) {
  std::vector<link_case> cases{
      {"l2", std::make_shared<l2_loss_link>(), true},
      {"binary with a reference class", std::make_shared<multinomial_logistic_loss_link>(2, 1), false},
      {"three classes", std::make_shared<multinomial_logistic_loss_link>(3, 0), false},
      {"three classes, one reference", std::make_shared<multinomial_logistic_loss_link>(3, 1), false},
  };
  constexpr long n = 4;
  n_array<double, 1> y{0.0, 1.0, 0.0, 1.0};
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    auto const& link = *c.link;
    EXPECT_EQ(link.is_squared_error(), c.squared_error);
    long d = link.domain_extent();
    n_array<double, 2> eta(d, n);
    for (long r = 0; r < d; ++r)
      for (long s = 0; s < n; ++s) eta(r, s) = 0.25 * static_cast<double>(s - r) - 0.5;
    auto workspace = link.make_workspace(n);
    ASSERT_TRUE(link.compute_workspace(eta.cview(), workspace.get()));
    n_array<double, 1> value(n);
    n_array<double, 2> d1(d, n), d2(d * (d + 1) / 2, n);
    ASSERT_TRUE(link.compute_value_vector(workspace.get(), y.cview(), eta.cview(), value.view()));
    ASSERT_TRUE(link.compute_derivative1_matrix(workspace.get(), y.cview(), eta.cview(), d1.view()));
    ASSERT_TRUE(link.compute_derivative2_matrix(workspace.get(), y.cview(), eta.cview(), d2.view()));
    bool squared = d == 1 && link.full_domain_extent() == 1;
    for (long s = 0; squared && s < n; ++s) {
      double residual = eta(0, s) - y(s);
      squared = value(s) == residual * residual && d1(0, s) == 2.0 * residual && d2(0, s) == 2.0;
    }
    EXPECT_EQ(squared, c.squared_error);
  }
}

} // namespace
} // namespace telka::mdll
