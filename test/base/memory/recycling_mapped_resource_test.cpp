#include "base/memory/recycling_mapped_resource.hpp"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include <gtest/gtest.h>

#include "n_array/type/n_array.hpp"

namespace telka {
namespace {

long resident_pages() {
  long size = 0, resident = 0;
  FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return -1;
  if (std::fscanf(statm, "%ld %ld", &size, &resident) != 2) resident = -1;
  std::fclose(statm);
  return resident;
}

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
// block of the one before when it fits in its quarter of slack, a fresh one
// otherwise, and a block far larger than the request is trimmed but kept.
TEST(recycling_mapped_resource_test, freed_blocks_go_to_requests_that_fit) {
  recycling_mapped_resource resource;
  std::size_t p = page();
  void* first = resource.allocate(100 * p, 64);
  resource.deallocate(first, 100 * p, 64);
  struct step {
    std::size_t pages;
    bool same_block;  // given the previous request's block
  };
  std::vector<step> steps{{101, true}, {125, true}, {126, false}, {40, true}, {41, true}, {200, false}};
  void* previous = first;
  for (auto [pages, same] : steps) {
    void* block = resource.allocate(pages * p, 64);
    EXPECT_EQ(block == previous, same) << pages;
    // The whole block is usable, the former contents aside.
    std::memset(block, 0x33, pages * p);
    resource.deallocate(block, pages * p, 64);
    previous = block;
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
  void* c = resource.allocate(51 * p, 64);
  void* d = resource.allocate(50 * p, 64);
  EXPECT_TRUE((c == a && d == b) || (c == b && d == a));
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
