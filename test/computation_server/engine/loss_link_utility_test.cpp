/*
 * Checks which concrete link a loss link value leads to and what extents that link reports. The
 * tests get a factory from make_loss_link_factory, call it with two counts and identify the result
 * with dynamic_cast. They also pin is_regression_loss_link, which treats unnamed values
 * differently from the factory.
 */
#include "computation_server/engine/loss_link_utility.hpp"

#include <gtest/gtest.h>

#include "model/loss_link/l2_loss_link.hpp"
#include "model/loss_link/multinomial_logistic_loss_link.hpp"

namespace telka::csven {
namespace {

csvpv1::loss_link_t link_value(int value) { return static_cast<csvpv1::loss_link_t>(value); }

TEST(loss_link_utility, multinomial_links_by_value_and_counts) {
  struct test_case {
    int value;
    long a, b;
    long classes, predictors;
  };
  test_case const cases[] = {
      // One predictor per class: no reference class when a equals b.
      {1, 3, 3, 3, 3},
      {1, 2, 2, 2, 2},
      {1, 5, 3, 5, 3},
      // One reference class when a equals b, whatever K is.
      {2, 3, 3, 3, 2},
      {2, 2, 2, 2, 1},
      {2, 7, 7, 7, 6},
      {2, 5, 3, 5, 3},
  };
  for (auto const& c : cases) {
    // The first count is the number of classes and the second the number of predictors, except
    // that value 2 with equal counts drops one predictor: (3, 3) gives 3 classes and 2 predictors,
    // while (5, 3) stays 5 and 3.
    auto link = make_loss_link_factory(link_value(c.value))(c.a, c.b);
    auto const* multinomial = dynamic_cast<mdll::multinomial_logistic_loss_link const*>(link.get());
    ASSERT_NE(multinomial, nullptr) << c.value;
    EXPECT_EQ(multinomial->full_domain_extent(), c.classes) << c.value << " (" << c.a << ", " << c.b << ")";
    EXPECT_EQ(multinomial->domain_extent(), c.predictors) << c.value << " (" << c.a << ", " << c.b << ")";
    EXPECT_EQ(multinomial->num_reference_classes(), c.classes - c.predictors);
  }
}

TEST(loss_link_utility, every_other_value_gives_the_squared_error_link) {
  for (int value : {0, 3, 4, 255}) {
    for (long counts : {1L, 3L}) {
      auto link = make_loss_link_factory(link_value(value))(counts, counts);
      EXPECT_NE(dynamic_cast<mdll::l2_loss_link const*>(link.get()), nullptr) << value;
      EXPECT_EQ(link->domain_extent(), 1);
      EXPECT_EQ(link->full_domain_extent(), 1);
    }
  }
}

TEST(loss_link_utility, each_call_makes_a_new_link) {
  auto factory = make_loss_link_factory(csvpv1::loss_link_t::multinomial_logistic);
  auto first = factory(3, 3);
  auto second = factory(3, 3);
  EXPECT_NE(first.get(), second.get());
  // A count of one shows that the factory keeps no shared copy of the link it hands out.
  EXPECT_EQ(first.use_count(), 1);
}

TEST(loss_link_utility, only_l2_takes_the_regression_arm) {
  EXPECT_TRUE(is_regression_loss_link(csvpv1::loss_link_t::l2));
  // 3 and 255 get the squared-error link from the factory, yet are not regression here, so neither
  // answer can be inferred from the other.
  for (int value : {1, 2, 3, 200, 255}) {
    EXPECT_FALSE(is_regression_loss_link(link_value(value))) << value;
  }
}

} // namespace
} // namespace telka::csven
