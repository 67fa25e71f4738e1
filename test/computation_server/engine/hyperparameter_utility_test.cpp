/*
 * Checks the helper that turns a vector of given hyperparameters into a function writing them to
 * an output vector. An empty vector means that nothing was given and leaves the function object as
 * it was. Otherwise the resulting function refers to the given values and asserts that the output
 * has the same extent. Two small helpers trigger that assertion, one returning its text and the
 * other what it prints.
 */
#include "computation_server/engine/hyperparameter_utility.hpp"

#include <string>

#include <gtest/gtest.h>

#include "base/system/panic.hpp"
#include "n_array/type/n_array.hpp"

namespace telka::csven {
namespace {

TEST(hyperparameter_utility, an_empty_vector_leaves_the_specifier_alone) {
  hyperparameter_specifier_function specifier;
  make_hyperparameter_specifier(specifier, n_array<double, 1>());
  EXPECT_FALSE(specifier);

  // A specifier that is already set must survive an empty vector too, so the test calls it
  // afterwards to show that it is still the same one.
  bool called = false;
  specifier = [&called](n_array_view<double, 1>) { called = true; };
  make_hyperparameter_specifier(specifier, n_array<double, 1>());
  ASSERT_TRUE(specifier);
  n_array<double, 1> out(shape<1>{1}, 0.0);
  specifier(out);
  EXPECT_TRUE(called);
}

TEST(hyperparameter_utility, copies_the_values_when_asked) {
  n_array<double, 1> given{0.25, -3.5, 1e300};
  hyperparameter_specifier_function specifier;
  make_hyperparameter_specifier(specifier, given);
  ASSERT_TRUE(specifier);
  // Filled with 7, which is none of the given values, so an entry that was not written would be
  // noticed.
  n_array<double, 1> out(shape<1>{3}, 7.0);
  specifier(out);
  for (long i = 0; i < 3; ++i) {
    EXPECT_EQ(out(i), given(i));
  }
}

TEST(hyperparameter_utility, holds_a_view_of_the_values) {
  n_array<double, 1> given{1.0, 2.0};
  hyperparameter_specifier_function specifier;
  make_hyperparameter_specifier(specifier, given);
  // Changed after the specifier was made, and the new value comes out. The vector must therefore
  // outlive the specifier.
  given(1) = 5.0;
  n_array<double, 1> out(shape<1>{2}, 0.0);
  specifier(out);
  EXPECT_EQ(out(1), 5.0);
}

std::string failure_of(hyperparameter_specifier_function const& specifier, long wanted) {
  n_array<double, 1> out(shape<1>{wanted}, 0.0);
  // Must be in place before the call, so that the failed assertion is thrown as a panic_error and
  // can be caught below.
  bassy::panic_recovery_scope scope;
  try {
    specifier(out);
  } catch (bassy::panic_error const& e) {
    return e.what();
  }
  return "";
}

// The line the failed assertion writes to standard error.
std::string failure_line_of(hyperparameter_specifier_function const& specifier, long wanted) {
  ::testing::internal::CaptureStderr();
  // The returned text is dropped; the call is made for what it prints, which is why the capture
  // starts before it.
  failure_of(specifier, wanted);
  return ::testing::internal::GetCapturedStderr();
}

TEST(hyperparameter_utility, a_wrong_count_fails_with_both_extents) {
  n_array<double, 1> given{1.0, 2.0};
  hyperparameter_specifier_function specifier;
  make_hyperparameter_specifier(specifier, given);
  // The first number is the extent asked for and the second the number of values given. Too few
  // and too many both fail, so there is no partial copy.
  EXPECT_EQ(failure_of(specifier, 1),
            "assertion failure: hyperparameter_vector_p.extent() == hyperparameter_vector.extent() evaluated to 1 == 2");
  EXPECT_EQ(failure_of(specifier, 3),
            "assertion failure: hyperparameter_vector_p.extent() == hyperparameter_vector.extent() evaluated to 3 == 2");
  // The expected line contains the position of the assertion in its source, so moving that
  // assertion means updating this text.
  EXPECT_EQ(failure_line_of(specifier, 1),
            "src/computation_server/engine/hyperparameter_utility:19 assertion failure: "
            "hyperparameter_vector_p.extent() == hyperparameter_vector.extent() evaluated to 1 == 2\n");
}

} // namespace
} // namespace telka::csven
