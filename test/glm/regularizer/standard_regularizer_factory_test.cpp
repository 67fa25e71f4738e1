/*
 * Checks that the factory passes a variable mapper sized for the problem to the maker given at
 * construction, and returns what the maker builds. X and y are never filled, so the expectations
 * rest on shapes and the other arguments.
 */
#include "glm/regularizer/standard_regularizer_factory.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "model/regularizer/ridge_regularizer.hpp"
#include "model/sparse_regularizer/pseudo_elastic_net_regularizer.hpp"
#include "n_array/n_array.hpp"

namespace telka::glmr {
namespace {

TEST(standard_regularizer_factory, builds_a_ridge_over_the_standard_mapper) {
  standard_regularizer_factory<mdlr::regularizer> factory(bias_penalty::none, [](mdlspc::variable_mapper&& mapper) {
    return std::make_shared<mdlr::ridge_regularizer const>(std::move(mapper));
  });
  n_array<double, 2> X(5, 3);
  n_array<double, 1> y(5);
  std::shared_ptr<mdlr::regularizer const> ridge = factory.make_regularizer(X.cview(), y.cview(), true, 3, 3);
  ASSERT_NE(ridge, nullptr);
  // Nine feature weights (3 x 3) plus the two fixed entries checked below make 11, one fewer than
  // three full rows of four.
  EXPECT_EQ(ridge->domain_extent(), 11);
  EXPECT_EQ(ridge->num_hyperparameters(), 1);
  auto const& mapper = dynamic_cast<mdlr::ridge_regularizer const&>(*ridge).mapper();
  EXPECT_EQ(mapper.num_fixed(), 2);
}

TEST(standard_regularizer_factory, regularized_biases_share_the_hyperparameter) {
  standard_regularizer_factory<mdlsr::pseudo_regularizer> factory(bias_penalty::shared, [](mdlspc::variable_mapper&& mapper) {
    return std::make_shared<mdlsr::pseudo_elastic_net_regularizer const>(std::move(mapper));
  });
  n_array<double, 2> X(4, 2);
  n_array<double, 1> y(4);
  auto net = factory.make_regularizer(X.cview(), y.cview(), true, 3, 2);
  EXPECT_EQ(net->domain_extent(), 6);
  EXPECT_EQ(net->num_hyperparameters(), 2);
  // Two rows of two features and a bias give 2 x 3 = 6 entries, so the loop covers the biases too.
  for (long i = 0; i < 6; ++i) EXPECT_EQ(net->get_activity_hyperparameter_index_of(i), 0);
}

TEST(standard_regularizer_factory, an_empty_maker_throws) {
  // Construction accepts the empty maker; the exception comes from make_regularizer, when it is
  // called.
  standard_regularizer_factory<mdlr::regularizer> factory(bias_penalty::none, {});
  n_array<double, 2> X(2, 1);
  n_array<double, 1> y(2);
  EXPECT_THROW(factory.make_regularizer(X.cview(), y.cview(), true, 1, 1), std::bad_function_call);
}

} // namespace
} // namespace telka::glmr
