/*
 * Tests the assertion macros from the outside in: the text a failed TELKA_ASSERT writes, then
 * handle_assert, which turns a list of evaluated records and the condition's source text into that
 * message, and last the records and the text splitter it builds on. The index of the first false
 * record selects the piece of text to print, so records and pieces have to line up. Failures are
 * observed either as a panic_error caught inside a recovery scope or, without a scope, as the
 * death of a child process.
 */
#include "base/assert/assert.hpp"

#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/system/panic.hpp"

namespace telka::basas {
namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// Runs a failing TELKA_ASSERT inside a recovery scope; returns what() and
// checks that standard error got the position followed by the same text.
template <class F>
std::string failure_of(F&& run, int line) {
  // Without this scope a failed assertion ends the process; with it the failure arrives as a
  // panic_error that can be caught below.
  bassy::panic_recovery_scope scope;
  CaptureStderr();
  // If run() returns normally this text stays, and the comparison with standard error fails.
  std::string what = "<no panic>";
  try {
    run();
  } catch (bassy::panic_error const& e) {
    what = e.what();
  }
  std::string written = GetCapturedStderr();
  EXPECT_EQ(written, "test/base/assert/assert_test:" + std::to_string(line) + " " + what + "\n");
  return what;
}

TEST(assert, a_condition_that_holds_writes_nothing) {
  long a = 3, b = 3;
  double x = 0.5;
  CaptureStderr();
  TELKA_ASSERT(a == b);
  // Operators <= and >= group from the left, so the second part reads (decomposer{} <= a) >= 2L:
  // the decomposer takes hold of a before the comparison is made.
  TELKA_ASSERT(x <= 1.0 && telka::basas::decomposer{} <= a >= 2L);
  EXPECT_EQ(GetCapturedStderr(), "");
}

TEST(assert, a_failed_long_comparison_prints_the_condition_and_both_values) {
  struct {
    long extent() const { return n; }
    long n;
  } hyperparameter_vector_p{3}, hyperparameter_vector{4};
  // The expected position is the line of the macro itself, so the lambda must stay directly below
  // this one.
  int line = __LINE__ + 1;
  auto run = [&] { TELKA_ASSERT(hyperparameter_vector_p.extent() == hyperparameter_vector.extent()); };
  EXPECT_EQ(failure_of(run, line),
            "assertion failure: hyperparameter_vector_p.extent() == hyperparameter_vector.extent() evaluated to 3 == 4");
}

TEST(assert, a_failed_double_comparison_prints_six_significant_digits) {
  double constraint_value = 1.0 / 3.0;
  double b = 0.25;
  int line = __LINE__ + 1;
  // Adding epsilon to 0.25 does not show in six digits, so the right side prints as plain 0.25.
  auto run = [&] { TELKA_ASSERT(constraint_value <= b + std::numeric_limits<double>::epsilon()); };
  EXPECT_EQ(failure_of(run, line),
            "assertion failure: constraint_value <= b + std::numeric_limits<double>::epsilon() evaluated to "
            "0.333333 <= 0.25");
}

TEST(assert, the_first_failing_sub_condition_is_reported) {
  long a = 1, c = 5, d = 2;
  int line = __LINE__ + 1;
  // Both c < d (5 < 2) and a > d (1 > 2) are false; only the earlier one may appear in the
  // message.
  auto run = [&] { TELKA_ASSERT(a == 1L && telka::basas::decomposer{} <= c < d && telka::basas::decomposer{} <= a > d); };
  EXPECT_EQ(failure_of(run, line), "assertion failure: c < d evaluated to 5 < 2");
}

TEST(assert, a_detail_text_follows_the_values) {
  long a = 1, b = 2;
  int line = __LINE__ + 1;
  auto run = [&] { TELKA_ASSERT_DETAIL("sizes differ", a == b); };
  EXPECT_EQ(failure_of(run, line), "assertion failure: a == b evaluated to 1 == 2 detail: sizes differ");
}

TEST(assert_death, a_failed_assertion_outside_a_recovery_scope_aborts) {
  // The threadsafe style runs the test binary afresh for the child instead of continuing from a
  // bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  long a = 1, b = 2;
  EXPECT_DEATH(TELKA_ASSERT(a == b),
               "^test/base/assert/assert_test:[0-9]+ assertion failure: a == b evaluated to 1 == 2\n$");
}

// A record that is not a comparison: no operand values to print.
struct flag_expression final : expression {
  bool value;
  explicit flag_expression(bool v) : value(v) {}
  bool result() const override { return value; }
  bool is_binary() const override { return false; }
  // This marker would surface in the message if a record that is not binary were ever written out.
  std::ostream& write(std::ostream& out) const override { return out << "<never written>"; }
};

TEST(handle_assert, returns_true_and_writes_nothing_when_every_record_holds) {
  flag_expression yes(true);
  std::ostringstream out;
  EXPECT_TRUE(handle_assert(out, expression_list{} && yes && yes, "p && telka::basas::decomposer{} <= q", "src/x",
                            7, "detail"));
  EXPECT_EQ(out.str(), "");
  // An empty list counts as true, since it has no false record.
  EXPECT_TRUE(expression_list{}.result());
}

TEST(handle_assert, a_record_that_is_not_binary_prints_its_piece_only) {
  flag_expression yes(true), no(false);
  std::ostringstream out;
  // The false record has index 1, which selects the second piece, "q".
  EXPECT_FALSE(handle_assert(out, expression_list{} && yes && no, "p && telka::basas::decomposer{} <= q", "src/x", 7,
                             ""));
  EXPECT_EQ(out.str(), "src/x:7 assertion failure: q");
}

TEST(handle_assert, a_failure_index_beyond_the_pieces_prints_the_whole_condition_without_values) {
  long one = 1, two = 2;
  flag_expression yes(true);
  std::ostringstream out;
  binary_expression<long const&, long const&> failing(false, one, "==", two);
  // The failing record has index 1 but the text splits into one piece only, so the full text is
  // printed, with its outer blanks kept.
  EXPECT_FALSE(handle_assert(out, expression_list{} && yes && failing, "  a == b ", "src/y", 19, ""));
  EXPECT_EQ(out.str(), "src/y:19 assertion failure:   a == b ");
}

TEST(expression_list, failure_expression_gives_the_first_false_record_and_its_index) {
  flag_expression yes(true), no1(false), no2(false);
  auto [record, index] = (expression_list{} && yes && no1 && no2).failure_expression();
  EXPECT_EQ(record, &no1);
  EXPECT_EQ(index, 1);
}

TEST(binary_expression, writes_left_operator_right_with_the_stream_formatting) {
  double x = 2.0 / 3.0;
  long n = -4;
  // The record keeps the result it is given: it says false here although 0.666667 >= -4 holds.
  binary_expression<double const&, long const&> e(false, x, ">=", n);
  std::ostringstream out;
  e.write(out);
  EXPECT_EQ(out.str(), "0.666667 >= -4");
  out.str("");
  out.precision(3);
  e.write(out);
  EXPECT_EQ(out.str(), "0.667 >= -4");
  EXPECT_TRUE(e.is_binary());
  EXPECT_FALSE(e.result());
}

// A cut is made only where && is followed by the decomposer and <=, with or without blanks between
// them, so a plain "x && y" stays whole. An empty last piece is dropped, but an empty first one is
// kept, so the pieces after it keep their index.
TEST(split_compound_expression, splitting_rules) {
  struct case_t {
    std::string text;
    std::vector<std::string> pieces;
  };
  std::vector<case_t> cases = {
      {"", {}},
      {"   a == b \t", {"a == b"}},
      {"a == b && telka::basas::decomposer{} <= c < d", {"a == b", "c < d"}},
      {"a == b&&telka::basas::decomposer{}<=c", {"a == b", "c"}},
      {"a == b && telka::basas::decomposer{} <=", {"a == b"}},
      {"x && y", {"x && y"}},
      {"a && telka::basas::decomposer{} <= b && telka::basas::decomposer{} <= c", {"a", "b", "c"}},
      {"&& telka::basas::decomposer{} <= b", {"", "b"}},
  };
  for (auto const& c : cases) {
    auto pieces = split_compound_expression(c.text);
    std::vector<std::string> got(pieces.begin(), pieces.end());
    EXPECT_EQ(got, c.pieces) << "text: \"" << c.text << "\"";
  }
}

} // namespace
} // namespace telka::basas
