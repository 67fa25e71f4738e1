/*
 * Tests panic and TELKA_PANIC, which report the source path, line and message on stderr and then
 * either throw panic_error or abort. The choice depends on whether the calling thread is inside a
 * panic_recovery_scope, which is_panic_recoverable tells. Tests that expect the throw open a scope
 * and capture stderr, while those that expect the abort run the panic in a death test's child
 * process.
 */
#include "base/system/panic.hpp"

#include <exception>
#include <string>
#include <thread>
#include <type_traits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace telka::bassy {
namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

TEST(panic, inside_a_recovery_scope_writes_the_line_and_throws_the_message) {
  panic_recovery_scope scope;
  CaptureStderr();
  int line = 0;
  try {
    // The panic must stay on the line right below this one, since the expected text is built from
    // that line number.
    line = __LINE__ + 1;
    TELKA_PANIC("out of range: 7");
    FAIL() << "panic returned";
  } catch (panic_error const& e) {
    EXPECT_STREQ(e.what(), "out of range: 7");
  }
  EXPECT_EQ(GetCapturedStderr(), "test/base/system/panic_test:" + std::to_string(line) + " panic: out of range: 7\n");
}

TEST(panic, panic_error_is_not_a_std_exception) {
  panic_recovery_scope scope;
  CaptureStderr();
  bool caught_as_std = false;
  bool caught_as_panic = false;
  try {
    // The inner handler would catch a panic_error derived from std::exception; reaching the outer
    // one shows that general handlers for standard exceptions let a panic through.
    try {
      TELKA_PANIC("x");
    } catch (std::exception const&) {
      caught_as_std = true;
    }
  } catch (panic_error const&) {
    caught_as_panic = true;
  }
  // The text is not needed, but the capture has to be closed, as GoogleTest allows only one at a
  // time.
  GetCapturedStderr();
  EXPECT_FALSE(caught_as_std);
  EXPECT_TRUE(caught_as_panic);
}

TEST(panic, the_message_is_kept_unchanged) {
  panic_recovery_scope scope;
  CaptureStderr();
  // The braces and the line break would show any formatting or escaping of the message.
  std::string message = "a {} b\nc";
  try {
    panic(message, 12, "src/some/where.cpp");
  } catch (panic_error const& e) {
    EXPECT_EQ(std::string(e.what()), message);
  }
  EXPECT_EQ(GetCapturedStderr(), "src/some/where:12 panic: a {} b\nc\n");
}

TEST(panic_death, outside_a_recovery_scope_writes_the_line_and_aborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // With a scope still open on this thread the panic would throw instead of aborting.
  ASSERT_FALSE(is_panic_recoverable());
  // The death test's stderr must end right after the message and its newline.
  EXPECT_DEATH(TELKA_PANIC("fatal condition"), "^test/base/system/panic_test:[0-9]+ panic: fatal condition\n$");
}

TEST(panic_death, after_the_scopes_have_ended_a_panic_aborts_again) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  {
    panic_recovery_scope scope;
  }
  EXPECT_DEATH(TELKA_PANIC("late"), "panic: late\n$");
}

TEST(panic_recovery_scope, nested_scopes_keep_the_marker_until_the_outer_one_ends) {
  EXPECT_FALSE(is_panic_recoverable());
  {
    panic_recovery_scope outer;
    EXPECT_TRUE(is_panic_recoverable());
    {
      panic_recovery_scope inner;
      EXPECT_TRUE(is_panic_recoverable());
    }
    // The end of the inner scope must restore the earlier state; simply clearing the marker would
    // fail here.
    EXPECT_TRUE(is_panic_recoverable());
  }
  EXPECT_FALSE(is_panic_recoverable());
}

TEST(panic_recovery_scope, an_exception_leaving_the_scope_clears_the_marker) {
  try {
    panic_recovery_scope scope;
    CaptureStderr();
    TELKA_PANIC("unwind");
  } catch (panic_error const&) {
  }
  // Unwinding has already ended the scope, but the capture started inside it is still open.
  GetCapturedStderr();
  EXPECT_FALSE(is_panic_recoverable());
}

TEST(panic_recovery_scope, the_marker_belongs_to_the_thread) {
  static_assert(!std::is_copy_constructible_v<panic_recovery_scope> && !std::is_move_constructible_v<panic_recovery_scope>);
  panic_recovery_scope scope;
  // Starts as true so that the false expected below can only come from the other thread.
  bool other_thread_recoverable = true;
  std::thread([&] { other_thread_recoverable = is_panic_recoverable(); }).join();
  EXPECT_FALSE(other_thread_recoverable);
  EXPECT_TRUE(is_panic_recoverable());
}

TEST(source_path_of, strips_the_extension_and_anything_before_the_repository_root) {
  EXPECT_EQ(source_path_of("src/n_array/type/n_array.hpp"), "src/n_array/type/n_array");
  EXPECT_EQ(source_path_of("/elsewhere/checkout/src/base/system/panic.cpp"), "src/base/system/panic");
  // The dot in dir.d comes before the last slash, so it starts no extension and the path stays
  // whole.
  EXPECT_EQ(source_path_of("src/dir.d/file"), "src/dir.d/file");
}

} // namespace
} // namespace telka::bassy
