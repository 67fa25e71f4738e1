#include "base/memory/mapped_memory_resource.hpp"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include <gtest/gtest.h>

#include "base/memory/resident_pages.hpp"
#include "n_array/type/n_array.hpp"

namespace telka {
namespace {

using testmem::resident_pages;

// Blocks of every size, the empty one among them, are page aligned and
// writable to their last byte.
TEST(mapped_memory_resource_test, blocks_are_page_aligned_and_writable) {
  auto* resource = mapped_memory_resource();
  auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  for (std::size_t bytes : {std::size_t{0}, std::size_t{1}, std::size_t{4095}, std::size_t{4096},
                            std::size_t{4097}, std::size_t{3} << 20}) {
    void* block = resource->allocate(bytes, 64);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % page, 0u) << bytes;
    std::memset(block, 0x5a, bytes);
    if (bytes > 0) {
      EXPECT_EQ(static_cast<unsigned char*>(block)[bytes - 1], 0x5a) << bytes;
    }
    resource->deallocate(block, bytes, 64);
  }
  EXPECT_TRUE(resource->is_equal(*mapped_memory_resource()));
  EXPECT_FALSE(resource->is_equal(*std::pmr::new_delete_resource()));
}

// A freed block's pages leave the process at once, even a block small
// enough for the C library to keep in its heap. The drop is measured from
// the resident size while the block lives, so that pages the process keeps
// for its own bookkeeping of the block (a sanitizer's shadow) do not count.
TEST(mapped_memory_resource_test, freed_pages_leave_the_process) {
  constexpr std::size_t bytes = std::size_t{16} << 20;
  long pages = static_cast<long>(bytes / static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)));
  long before = resident_pages();
  long during = 0;
  {
    n_array<double, 1> a(static_cast<long>(bytes / sizeof(double)), mapped_memory_resource());
    a.view() = 1.0;
    during = resident_pages();
    EXPECT_GE(during - before, pages * 9 / 10);
  }
  EXPECT_GE(during - resident_pages(), pages * 9 / 10);
}

// Sizes no mapping can have are refused as allocation failures.
TEST(mapped_memory_resource_test, impossible_requests_fail_as_allocations) {
  auto* resource = mapped_memory_resource();
  EXPECT_THROW((void)resource->allocate(SIZE_MAX - 1, 8), std::bad_alloc);
  EXPECT_THROW((void)resource->allocate(64, std::size_t{1} << 30), std::bad_alloc);
}

} // namespace
} // namespace telka
