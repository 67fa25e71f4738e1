#include "base/memory/large_block_retention.hpp"

#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

#include "base/memory/heap_retention.hpp"
#include "base/memory/page_mapping.hpp"
#include "base/memory/resident_pages.hpp"

namespace telka {
namespace {

constexpr std::size_t mib = std::size_t{1} << 20;

// A freed block is handed to the next request of its size with the pages
// it had: the bytes written before are still there, which a fresh mapping
// (zero pages) would not show, and while it is given out nothing is kept.
TEST(large_block_retention, a_freed_block_comes_back_with_its_pages) {
  std::size_t bytes = 48 * mib + 5;
  auto* first = static_cast<unsigned char*>(acquire_large_block(bytes));
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(first) % memmg::page_size(), 0u);
  std::memset(first, 0x5a, bytes);
  release_large_block(first, bytes);
  EXPECT_EQ(retained_large_block_bytes(), memmg::whole_pages(bytes));
  auto* again = static_cast<unsigned char*>(acquire_large_block(bytes));
  EXPECT_EQ(again, first);
  EXPECT_EQ(retained_large_block_bytes(), 0u);
  EXPECT_EQ(again[0], 0x5a);
  EXPECT_EQ(again[bytes - 1], 0x5a);
  release_large_block(again, bytes);
}

// A shorter request takes the kept block and gives its tail back to the
// system: the memory kept follows the requests down.
TEST(large_block_retention, a_shorter_request_keeps_only_its_length) {
  std::size_t longer = 64 * mib, shorter = 40 * mib;
  void* block = acquire_large_block(longer);
  std::memset(block, 1, longer);
  release_large_block(block, longer);
  long resident = testmem::resident_pages();
  void* reused = acquire_large_block(shorter);
  EXPECT_EQ(reused, block);
  release_large_block(reused, shorter);
  EXPECT_EQ(retained_large_block_bytes(), shorter);
  if (resident >= 0) {
    long freed = resident - testmem::resident_pages();
    EXPECT_GE(freed, static_cast<long>((longer - shorter) / memmg::page_size()) * 9 / 10);
  }
}

// A request longer than the kept block is mapped anew after the kept one is
// unmapped; of two freed blocks the longer is kept.
TEST(large_block_retention, the_longer_of_two_freed_blocks_is_kept) {
  std::size_t small = 36 * mib, large = 50 * mib;
  release_large_block(acquire_large_block(small), small);
  void* b = acquire_large_block(large);
  EXPECT_EQ(retained_large_block_bytes(), 0u);
  void* c = acquire_large_block(small);
  release_large_block(c, small);
  EXPECT_EQ(retained_large_block_bytes(), small);
  release_large_block(b, large);
  EXPECT_EQ(retained_large_block_bytes(), large);
  EXPECT_LE(retained_large_block_bytes(), retained_free_bytes);
}

// Released, the kept block goes back to the system.
TEST(large_block_retention, a_released_kept_block_leaves_the_process) {
  std::size_t bytes = 40 * mib;
  void* block = acquire_large_block(bytes);
  std::memset(block, 1, bytes);
  release_large_block(block, bytes);
  EXPECT_GE(retained_large_block_bytes(), bytes);
  long resident = testmem::resident_pages();
  release_retained_large_block();
  EXPECT_EQ(retained_large_block_bytes(), 0u);
  if (resident >= 0) {
    long freed = resident - testmem::resident_pages();
    EXPECT_GE(freed, static_cast<long>(bytes / memmg::page_size()) * 9 / 10);
  }
  release_retained_large_block();
  EXPECT_EQ(retained_large_block_bytes(), 0u);
}

} // namespace
} // namespace telka
