/*
 * Checks the function that turns a regularizer value into a maker of sparse regularizers. The
 * maker takes a variable mapper, which says for each weight whether it belongs to a penalty group
 * or is fixed. One test calls the maker directly, another passes it to the standard factory, which
 * derives the mapper from the data's extents, and the rest show that other values end in a panic.
 */
#include "computation_server/engine/regularizer_utility.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/system/panic.hpp"
#include "glm/regularizer/standard_regularizer_factory.hpp"
#include "model/sparse_regularizer/pseudo_elastic_net_regularizer.hpp"
#include "n_array/type/n_array.hpp"

namespace telka::csven {
namespace {

using projection = mdlspc::variable_mapper::projection;

TEST(regularizer_utility, pseudo_elastic_net_takes_the_mapper) {
  auto maker = make_sparse_regularizer_factory_function(csvpv1::regularizer_t::pseudo_elastic_net);
  std::vector<projection> projections{mdlspc::variable_mapper::variable_projection{0},
                                      mdlspc::variable_mapper::variable_projection{0},
                                      mdlspc::variable_mapper::fixed_projection{0.0}};
  auto regularizer = maker(mdlspc::variable_mapper(projections));
  auto const* elastic_net = dynamic_cast<mdlsr::pseudo_elastic_net_regularizer const*>(regularizer.get());
  ASSERT_NE(elastic_net, nullptr);
  EXPECT_EQ(elastic_net->domain_extent(), 3);
  // One group: a lasso and a ridge hyperparameter.
  EXPECT_EQ(elastic_net->num_hyperparameters(), 2);
  // Both variables of group 0 are governed by hyperparameter 0; -1 means that no hyperparameter
  // controls the activity, as for the fixed variable 2.
  EXPECT_EQ(elastic_net->get_activity_hyperparameter_index_of(1), 0);
  EXPECT_EQ(elastic_net->get_activity_hyperparameter_index_of(2), -1);
}

TEST(regularizer_utility, the_standard_factory_builds_it_for_the_weight_layout) {
  glmr::standard_regularizer_factory<mdlsr::pseudo_regularizer> factory(
      glmr::bias_penalty::none, make_sparse_regularizer_factory_function(csvpv1::regularizer_t::pseudo_elastic_net));
  n_array<double, 2> X({5, 3}, 1.0);
  n_array<double, 1> y(shape<1>{5}, 0.0);
  // Three classes with one predictor each: blocks of four weights, the last
  // one without its bias.
  auto regularizer = factory.make_regularizer(X, y, true, 3, 3);
  // Three features and a bias give 4 weights a block, so three blocks have 12, less the missing
  // bias: 11.
  EXPECT_EQ(regularizer->domain_extent(), 11);
  EXPECT_EQ(regularizer->num_hyperparameters(), 2);
  // Weight 3 is the bias of the first block and carries no penalty. Weight 10 is the last feature
  // weight of the block at 8 to 10, which would be a bias if that block had not lost its own.
  EXPECT_EQ(regularizer->get_activity_hyperparameter_index_of(3), -1);
  EXPECT_EQ(regularizer->get_activity_hyperparameter_index_of(10), 0);
}

std::string failure_of(int value) {
  // The scope has to be open before the call, so that the panic arrives here as a panic_error that
  // can be caught.
  bassy::panic_recovery_scope scope;
  try {
    make_sparse_regularizer_factory_function(static_cast<csvpv1::regularizer_t>(value));
  } catch (bassy::panic_error const& e) {
    return e.what();
  }
  return "";
}

TEST(regularizer_utility, every_other_value_is_invalid) {
  for (int value : {0, 1, 3, 255}) {
    EXPECT_EQ(failure_of(value), "invalid regularizer") << value;
  }
  ::testing::internal::CaptureStderr();
  // Capturing starts after the loop, so the text holds the output of this one panic.
  failure_of(3);
  // The expected text includes the position of the panic in its source, so moving that statement
  // means updating this string.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "src/computation_server/engine/regularizer_utility:31 panic: invalid regularizer\n");
}

} // namespace
} // namespace telka::csven
