/*
 * Tests check_interruption, which throws an interruption_error once a stop is requested or a probe
 * reports the request abandoned. A stop request reaches across threads and stays until withdrawn,
 * so a test that raises one must withdraw it before it ends or later tests would see it. A probe
 * belongs to the thread that opened its interruption_probe_scope and is asked at most once per
 * interval.
 */
#include "base/system/interruption.hpp"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace telka::bassy {
namespace {

using namespace std::chrono_literals;

// Runs check_interruption and gives the cause it threw, or none.
enum class outcome { none, stop, abandoned };

outcome check() {
  try {
    check_interruption();
    return outcome::none;
  } catch (interruption_error const& e) {
    return e.cause() == interruption_cause::stop ? outcome::stop : outcome::abandoned;
  }
}

TEST(interruption, a_request_stops_every_check_until_withdrawn) {
  EXPECT_EQ(check(), outcome::none);
  request_interruption();
  EXPECT_TRUE(is_interruption_requested());
  EXPECT_EQ(check(), outcome::stop);
  EXPECT_EQ(check(), outcome::stop);
  withdraw_interruption_request();
  EXPECT_EQ(check(), outcome::none);
}

TEST(interruption, a_request_from_another_thread_is_seen) {
  // Joining before the check guarantees that the request has already been made.
  std::thread([] { request_interruption(); }).join();
  EXPECT_EQ(check(), outcome::stop);
  withdraw_interruption_request();
}

TEST(interruption, the_probe_is_asked_at_the_first_check_then_once_per_interval) {
  int asked = 0;
  bool gone = false;
  auto probe = [&] {
    ++asked;
    return gone;
  };
  interruption_probe_scope scope(probe, 1h);
  // An hour cannot pass during the loop, so only the first of the 1000 checks asks the probe.
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(check(), outcome::none);
  EXPECT_EQ(asked, 1);
  gone = true;
  // Within the interval the probe is not asked again.
  EXPECT_EQ(check(), outcome::none);
  EXPECT_EQ(asked, 1);
}

TEST(interruption, an_abandoned_request_is_seen_once_the_interval_has_passed) {
  int asked = 0;
  // Answers false the first time and true from the second on, so abandoned can only come from a
  // second question, after the sleep has outlasted the interval.
  auto probe = [&] { return ++asked >= 2; };
  interruption_probe_scope scope(probe, 1ms);
  EXPECT_EQ(check(), outcome::none);
  std::this_thread::sleep_for(5ms);
  EXPECT_EQ(check(), outcome::abandoned);
  EXPECT_EQ(asked, 2);
}

TEST(interruption, scopes_nest_and_end_with_their_thread_state_restored) {
  auto gone = [] { return true; };
  auto here = [] { return false; };
  {
    interruption_probe_scope outer(gone);
    {
      interruption_probe_scope inner(here);
      EXPECT_EQ(check(), outcome::none);
    }
    // The outer probe was not asked while the inner one stood in for it, so this is its first
    // check and it is asked at once.
    EXPECT_EQ(check(), outcome::abandoned);
    // Another thread has no probe.
    outcome there = outcome::abandoned;
    std::thread([&] { there = check(); }).join();
    EXPECT_EQ(there, outcome::none);
  }
  EXPECT_EQ(check(), outcome::none);
}

TEST(interruption, the_stop_wins_over_the_probe) {
  auto here = [] { return false; };
  interruption_probe_scope scope(here);
  request_interruption();
  EXPECT_EQ(check(), outcome::stop);
  withdraw_interruption_request();
}

} // namespace
} // namespace telka::bassy
