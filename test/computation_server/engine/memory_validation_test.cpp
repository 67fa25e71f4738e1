/*
 * Checks the guard that compares a request's memory need with what the machine has available and
 * throws invalid_request_error when the need is larger. A refusal also empties the store of large
 * blocks kept for reuse, so the last test fills that store itself before it provokes one.
 */
#include "computation_server/engine/memory_validation.hpp"

#include <cstring>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "base/memory/large_block_retention.hpp"
#include "computation_server/engine/request_validation.hpp"

namespace telka::csven {
namespace {

TEST(memory_validation, the_machine_reports_some_memory) {
  auto available = available_memory_bytes();
  ASSERT_TRUE(available.has_value());
  EXPECT_GT(*available, 1e6);
}

TEST(memory_validation, a_need_within_the_available_memory_passes) {
  EXPECT_NO_THROW(validate_memory_need(0.0, "the fit"));
  EXPECT_NO_THROW(validate_memory_need(1e6, "the fit"));
}

TEST(memory_validation, a_need_beyond_it_names_both_amounts) {
  try {
    // 1.7e22 bytes divided by 1e9 is 17000000000000.0, so the message counts in decimal gigabytes.
    // The available amount differs between machines, hence the pattern for it.
    validate_memory_need(1.7e22, "the classification fit");
    FAIL() << "not refused";
  } catch (invalid_request_error const& e) {
    std::string message = e.what();
    EXPECT_TRUE(std::regex_match(message, std::regex("the classification fit needs about 17000000000000\\.0 GB of "
                                                     "memory but [0-9]+\\.[0-9] [GM]B are available")))
        << message;
  }
}

// The large block kept from an earlier request goes back to the system
// before a request is refused, and one within the memory leaves it kept.
TEST(memory_validation, a_refusal_releases_the_kept_large_block_first) {
  std::size_t bytes = std::size_t{40} << 20;
  void* block = acquire_large_block(bytes);
  // Writing to the block makes the system back its pages with real memory instead of merely
  // reserving addresses.
  std::memset(block, 1, bytes);
  release_large_block(block, bytes);
  ASSERT_GE(retained_large_block_bytes(), bytes);
  EXPECT_NO_THROW(validate_memory_need(1e6, "the fit"));
  EXPECT_GE(retained_large_block_bytes(), bytes);
  EXPECT_THROW(validate_memory_need(1.7e22, "the fit"), invalid_request_error);
  EXPECT_EQ(retained_large_block_bytes(), 0u);
}

} // namespace
} // namespace telka::csven
