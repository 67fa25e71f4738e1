#include "base/memory/recycling_mapped_resource.hpp"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include <gtest/gtest.h>

#include "base/memory/resident_pages.hpp"
#include "n_array/type/n_array.hpp"

namespace telka {
namespace {

using testmem::resident_pages;

std::size_t page() { return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)); }

TEST(recycling_mapped_resource_test, blocks_are_page_aligned_and_writable) {
  recycling_mapped_resource resource;
  for (std::size_t bytes : {std::size_t{0}, std::size_t{1}, std::size_t{4095}, std::size_t{4096},
                            std::size_t{4097}, std::size_t{3} << 20}) {
    void* block = resource.allocate(bytes, 64);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % page(), 0u) << bytes;
    std::memset(block, 0x5a, bytes);
    if (bytes > 0) {
      EXPECT_EQ(static_cast<unsigned char*>(block)[bytes - 1], 0x5a) << bytes;
    }
    resource.deallocate(block, bytes, 64);
  }
  EXPECT_TRUE(resource.is_equal(resource));
  recycling_mapped_resource other;
  EXPECT_FALSE(resource.is_equal(other));
  EXPECT_THROW((void)resource.allocate(64, std::size_t{1} << 30), std::bad_alloc);
  EXPECT_THROW((void)resource.allocate(SIZE_MAX - 1, 8), std::bad_alloc);
}

// Request sizes in pages, as a walk makes them: each is given the freed
// block of the one before when it fits in that block (mapped twice as large
// as its first request), a fresh one otherwise; a block more than twice as
// large as a request is trimmed but kept.
TEST(recycling_mapped_resource_test, freed_blocks_go_to_requests_that_fit) {
  // A reused block still holds what the previous array wrote; a fresh
  // mapping reads as zeros (its address may be the one just unmapped).
  recycling_mapped_resource resource;
  std::size_t p = page();
  auto* first = static_cast<unsigned char*>(resource.allocate(100 * p, 64));
  std::memset(first, 0x33, 100 * p);
  resource.deallocate(first, 100 * p, 64);
  struct step {
    std::size_t pages;
    bool reused;  // given the previous request's block
  };
  std::vector<step> steps{{101, true}, {200, true}, {201, false}, {100, true}, {199, true}, {201, false}, {900, false}};
  for (auto [pages, reused] : steps) {
    auto* block = static_cast<unsigned char*>(resource.allocate(pages * p, 64));
    EXPECT_EQ(block[0], reused ? 0x33 : 0) << pages;
    // The whole block is usable.
    std::memset(block, 0x33, pages * p);
    resource.deallocate(block, pages * p, 64);
  }
}

// Two arrays live at once keep two blocks apart; freed, both are reused.
TEST(recycling_mapped_resource_test, two_live_arrays_get_their_own_blocks) {
  recycling_mapped_resource resource;
  std::size_t p = page();
  void* a = resource.allocate(50 * p, 64);
  void* b = resource.allocate(49 * p, 64);
  EXPECT_NE(a, b);
  std::memset(a, 1, 50 * p);
  std::memset(b, 2, 49 * p);
  EXPECT_EQ(static_cast<unsigned char*>(a)[50 * p - 1], 1);
  resource.deallocate(a, 50 * p, 64);
  resource.deallocate(b, 49 * p, 64);
  auto* c = static_cast<unsigned char*>(resource.allocate(51 * p, 64));
  auto* d = static_cast<unsigned char*>(resource.allocate(50 * p, 64));
  // The smallest kept block that fits each: b's for c, a's for d.
  EXPECT_EQ(c[0], 2);
  EXPECT_EQ(d[0], 1);
  resource.deallocate(c, 51 * p, 64);
  resource.deallocate(d, 50 * p, 64);
}

// More blocks than the resource tracks at once are still served and freed.
TEST(recycling_mapped_resource_test, many_live_blocks) {
  recycling_mapped_resource resource;
  std::vector<void*> blocks;
  for (int i = 0; i < 20; ++i) {
    blocks.push_back(resource.allocate(static_cast<std::size_t>(i + 1) * 1000, 8));
    std::memset(blocks.back(), i, static_cast<std::size_t>(i + 1) * 1000);
  }
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(static_cast<unsigned char*>(blocks[i])[0], i);
    resource.deallocate(blocks[i], static_cast<std::size_t>(i + 1) * 1000, 8);
  }
}

// The kept pages leave the process with the resource.
TEST(recycling_mapped_resource_test, kept_pages_leave_with_the_resource) {
  constexpr std::size_t bytes = std::size_t{16} << 20;
  long pages = static_cast<long>(bytes / page());
  long during = 0;
  {
    recycling_mapped_resource resource;
    {
      n_array<double, 1> a(static_cast<long>(bytes / sizeof(double)), &resource);
      a.view() = 1.0;
    }
    during = resident_pages();
  }
  EXPECT_GE(during - resident_pages(), pages * 9 / 10);
}

} // namespace
} // namespace telka
