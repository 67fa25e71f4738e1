/*
 * Checks how make_variable_mapper ties each weight to a hyperparameter or a fixed value, drawing
 * the result as a string with one letter per weight. An empty mapper asks for the standard layout,
 * one of the expected size comes back unchanged, and one of another size panics.
 */
#include "glm/algorithm/variable_mapper_utility.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/system/panic.hpp"

namespace telka::glma {
namespace {

using mapper = mdlspc::variable_mapper;

// The layout as a string: 'v' for hyperparameter 0, 'f' for a bias fixed at 0.
std::string layout(mapper const& m) {
  std::string s;
  for (auto const& p : m.projections()) {
    if (auto const* v = std::get_if<mapper::variable_projection>(&p)) {
      // A '?' stands for another hyperparameter or fixed value and makes the comparison fail, as
      // no expected string has one.
      s += v->index == 0 ? 'v' : '?';
    } else {
      s += std::get<mapper::fixed_projection>(p).value == 0.0 ? 'f' : '?';
    }
  }
  return s;
}

TEST(make_variable_mapper, lays_out_one_block_per_predictor_row) {
  struct layout_case {
    long p;
    bool with_bias, regularize_bias;
    long K, D;
    std::string expected;
  };
  // With a bias there are D (p + 1) weights, less one when D = K > 1, where the last block has no
  // bias: p = 3 and K = D = 3 give 12 - 1 = 11, while D = 2 gives 8.
  std::vector<layout_case> cases{
      {3, true, false, 1, 1, "vvvf"},
      {3, true, false, 3, 3, "vvvfvvvfvvv"},
      {3, true, false, 3, 2, "vvvfvvvf"},
      {3, true, true, 3, 3, "vvvvvvvvvvv"},
      {2, false, false, 3, 3, "vvvvvv"},
      {0, true, false, 1, 1, "f"},
      {0, true, false, 2, 2, "f"},
      {2, true, false, 4, 1, "vvf"},
  };
  for (auto const& c : cases) {
    mapper provided;
    auto m = make_variable_mapper(provided, c.p, c.with_bias, c.regularize_bias, c.K, c.D);
    EXPECT_EQ(layout(m), c.expected) << c.p << " features, K = " << c.K << ", D = " << c.D;
    EXPECT_EQ(m.num_weights(), compute_weight_count(c.p, c.with_bias, c.K, c.D));
  }
}

TEST(make_variable_mapper, a_standard_mapper_has_one_hyperparameter) {
  auto m = make_variable_mapper(mapper{}, 3, true, false, 3, 2);
  EXPECT_EQ(m.num_hyperparameters(), 1);
  EXPECT_EQ(m.num_fixed(), 2);
  ASSERT_EQ(m.fixed_groups().size(), 1u);
  // Blocks of 3 + 1 weights put the biases at positions 3 and 7.
  EXPECT_EQ(m.fixed_groups()[0].second, (std::vector<long>{3, 7}));
}

TEST(make_variable_mapper, a_provided_mapper_of_the_right_size_is_returned) {
  // The swapped hyperparameters and the fixed 0.5 don't occur in a standard layout, so equality
  // shows that the mapper wasn't rebuilt.
  std::vector<mapper::projection> list{mapper::variable_projection{1}, mapper::variable_projection{0},
                                       mapper::fixed_projection{0.5}, mapper::variable_projection{1}};
  mapper provided(list);
  auto m = make_variable_mapper(provided, 3, true, false, 1, 1);
  EXPECT_EQ(m, provided);
}

TEST(make_variable_mapper, a_provided_mapper_of_another_size_fails) {
  std::vector<mapper::projection> list{mapper::variable_projection{0}, mapper::variable_projection{0}};
  mapper provided(list);
  bassy::panic_recovery_scope scope;
  // Capturing must begin before the call, because the panic writes its message to stderr as well
  // as throwing.
  testing::internal::CaptureStderr();
  try {
    make_variable_mapper(provided, 3, true, false, 1, 1);
    FAIL() << "no failure";
  } catch (bassy::panic_error const& e) {
    EXPECT_STREQ(e.what(), "provided variable mapper uses 2 variables but expected it to use 4");
  }
  // The text includes the source position of the panic, so moving that statement changes the
  // expected string.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "src/glm/algorithm/variable_mapper_utility:51 panic: provided variable mapper uses 2 variables but "
            "expected it to use 4\n");
}

} // namespace
} // namespace telka::glma
