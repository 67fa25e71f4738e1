#include "computation_server/service/body_buffer.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <new>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "base/memory/page_mapping.hpp"
#include "base/memory/resident_pages.hpp"

namespace telka::csvs {
namespace {

constexpr std::size_t huge_page = std::size_t{1} << 21;

std::byte pattern(std::size_t k) { return static_cast<std::byte>((k * 131 + k / 4093) & 0xff); }

void fill(std::span<std::byte> part, std::size_t offset) {
  for (std::size_t k = 0; k < part.size(); ++k) part[k] = pattern(offset + k);
}

// The first byte that differs from the pattern, or the size.
std::size_t first_difference(std::span<std::byte const> bytes) {
  for (std::size_t k = 0; k < bytes.size(); ++k)
    if (bytes[k] != pattern(k)) return k;
  return bytes.size();
}

// Parts of odd lengths, doubling up to tens of megabytes, with a page
// mapped right after the body's mapping before each growth, so that the
// body cannot grow in place and must move: every byte written into a part
// is still there at the end.
TEST(body_buffer_test, growing_by_parts_keeps_every_byte) {
  body_buffer body;
  std::vector<void*> blockers;
  std::size_t part = 3;
  int moves = 0;
  while (body.size() < (std::size_t{40} << 20)) {
    std::size_t offset = body.size();
    std::byte const* before = body.bytes().data();
    std::span<std::byte> added = body.extend(part);
    ASSERT_EQ(part, added.size());
    ASSERT_EQ(offset + part, body.size());
    ASSERT_EQ(body.bytes().data() + offset, added.data());
    if (before != nullptr && before != body.bytes().data()) ++moves;
    fill(added, offset);
    // The mapping ends after the body's last page, or at the next huge page
    // boundary once it is that long; a page at the one that is not inside
    // the mapping is refused.
    std::size_t pages = memmg::whole_pages(body.size());
    for (std::size_t length : {pages, (pages + huge_page - 1) / huge_page * huge_page}) {
      void* end = const_cast<std::byte*>(body.bytes().data()) + length;
      void* blocker =
          ::mmap(end, memmg::page_size(), PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
      if (blocker != MAP_FAILED) blockers.push_back(blocker);
    }
    part = 2 * part + 1;
  }
  EXPECT_EQ(body.size(), first_difference(body.bytes()));
  EXPECT_GE(moves, 10);
  body.extend(0);
  EXPECT_EQ(body.size(), first_difference(body.bytes()));
  for (void* blocker : blockers) ::munmap(blocker, memmg::page_size());
}

// A part that cannot be mapped is an allocation failure and leaves the
// body as it was.
TEST(body_buffer_test, a_part_that_cannot_be_mapped_changes_nothing) {
  body_buffer body;
  fill(body.extend(10000), 0);
  std::byte const* data = body.bytes().data();
  for (std::size_t part : {std::size_t{1} << 60, SIZE_MAX - 5000, SIZE_MAX}) {
    EXPECT_THROW(body.extend(part), std::bad_alloc) << part;
    EXPECT_EQ(10000u, body.size());
    EXPECT_EQ(data, body.bytes().data());
    EXPECT_EQ(10000u, first_difference(body.bytes()));
  }
  fill(body.extend(5), 10000);
  EXPECT_EQ(10005u, first_difference(body.bytes()));
}

// Releasing gives the pages back at once, and the body starts anew.
TEST(body_buffer_test, released_pages_leave_the_process) {
  constexpr std::size_t bytes = std::size_t{32} << 20;
  long pages = static_cast<long>(bytes / static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)));
  body_buffer body;
  fill(body.extend(bytes), 0);
  long during = testmem::resident_pages();
  body.release();
  EXPECT_GE(during - testmem::resident_pages(), pages * 9 / 10);
  EXPECT_EQ(0u, body.size());
  EXPECT_TRUE(body.bytes().empty());
  fill(body.extend(100), 0);
  EXPECT_EQ(100u, first_difference(body.bytes()));
}

} // namespace
} // namespace telka::csvs
