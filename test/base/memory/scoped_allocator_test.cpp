#include "base/memory/scoped_allocator.hpp"

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory_resource>
#include <new>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "base/memory/heap_retention.hpp"
#include "base/memory/large_block_retention.hpp"

namespace telka {
namespace {

std::uintptr_t address(void const* p) { return reinterpret_cast<std::uintptr_t>(p); }

bool in_stack(scoped_allocator const& scope, void const* p) {
  auto const& stack = scope.stack();
  return address(p) >= address(stack.buffer) && address(p) < address(stack.buffer + stack.capacity);
}

TEST(scoped_allocator, scopes_are_neither_copyable_nor_movable) {
  static_assert(!std::is_copy_constructible_v<scoped_allocator>);
  static_assert(!std::is_move_constructible_v<scoped_allocator>);
  static_assert(!std::is_copy_assignable_v<scoped_allocator>);
  static_assert(!std::is_move_assignable_v<scoped_allocator>);
}

TEST(scoped_allocator, a_fresh_scope_starts_empty_on_a_2_mib_stack) {
  auto scope = make_scoped_allocator();
  EXPECT_EQ(scope.used(), 0u);
  EXPECT_EQ(scope.stack().capacity, 0x200000u);
  EXPECT_EQ(scope.stack().offset, 0u);
  EXPECT_EQ(address(scope.stack().buffer) % 16, 0u);
}

TEST(scoped_allocator, consecutive_aligned_allocations_bump_the_stack) {
  auto scope = make_scoped_allocator();
  std::size_t offset0 = scope.stack().offset;
  void* first = scope.allocate(10, 64);
  std::size_t padding = address(first) - address(scope.stack().buffer + offset0);
  void* second = scope.allocate(10, 64);
  EXPECT_EQ(address(first) % 64, 0u);
  EXPECT_EQ(address(second), address(first) + 64);
  EXPECT_EQ(scope.used(), 64 + 10 + padding);
  EXPECT_EQ(scope.stack().offset, offset0 + scope.used());
  EXPECT_TRUE(in_stack(scope, first));
}

TEST(scoped_allocator, an_array_takes_its_elements_on_the_array_alignment) {
  auto scope = make_scoped_allocator();
  std::size_t offset0 = scope.stack().offset;
  double* first = scope.allocate_array<double>(3);
  std::size_t padding = address(first) - address(scope.stack().buffer + offset0);
  long* second = scope.allocate_array<long>(2);
  EXPECT_EQ(array_alignment, 64u);
  EXPECT_EQ(address(first) % array_alignment, 0u);
  EXPECT_EQ(address(second), address(first) + array_alignment);
  EXPECT_EQ(scope.used(), array_alignment + 2 * sizeof(long) + padding);
  EXPECT_TRUE(in_stack(scope, second));
}

TEST(scoped_allocator, a_request_larger_than_the_stack_goes_to_the_heap) {
  auto scope = make_scoped_allocator();
  scope.allocate(100, 8);
  std::size_t offset = scope.stack().offset;
  std::size_t used = scope.used();
  auto* p = static_cast<unsigned char*>(scope.allocate(0x200000 + 1, 64));
  EXPECT_FALSE(in_stack(scope, p));
  EXPECT_EQ(address(p) % 64, 0u);
  EXPECT_EQ(scope.stack().offset, offset);
  EXPECT_EQ(scope.used(), used);
  // The whole block is usable; it is freed when the scope ends (the leak
  // checker of the sanitizer build would report it otherwise).
  p[0] = 1;
  p[0x200000] = 2;
}

// A heap block above the C library's mapping limit outlives its scope as
// the kept large block: the next scope that needs one as large gets the
// same pages, with what the first wrote still in them (a fresh mapping
// would bring zero pages).
TEST(scoped_allocator, a_large_heap_block_is_kept_for_the_next_scope) {
  std::size_t bytes = retained_block_bytes + 3 * 4096;
  unsigned char* first = nullptr;
  {
    auto scope = make_scoped_allocator();
    first = static_cast<unsigned char*>(scope.allocate(bytes, 64));
    EXPECT_EQ(address(first) % 64, 0u);
    std::memset(first, 0x5a, bytes);
  }
  EXPECT_GE(retained_large_block_bytes(), bytes);
  auto scope = make_scoped_allocator();
  auto* again = static_cast<unsigned char*>(scope.allocate(bytes, 64));
  EXPECT_EQ(again, first);
  EXPECT_EQ(again[0], 0x5a);
  EXPECT_EQ(again[bytes - 1], 0x5a);
}

// A request's array takes the heap's hole that the same array left at the
// previous request, even with a small block freed after it still held by the
// C library above the hole: asking for more than the array (as an aligned
// allocation does) would grow the heap into fresh pages at every other
// request.
TEST(scoped_allocator, the_same_array_takes_the_hole_it_left_at_the_previous_request) {
  if (!retain_freed_heap_memory()) GTEST_SKIP() << "the allocator in use keeps its own policy";
  constexpr std::size_t bytes = std::size_t{16} << 20;
  auto request = [] {
    auto scope = make_scoped_allocator();
    auto* array = static_cast<unsigned char*>(scope.allocate(bytes, array_alignment));
    EXPECT_EQ(address(array) % array_alignment, 0u);
    // Freed into the library's per-thread cache, which keeps it in use.
    void* small = std::malloc(48);
    std::memset(array, 1, bytes);
    std::free(small);
    return address(array);
  };
  std::uintptr_t first = request();
  EXPECT_EQ(request(), first);
}

TEST(scoped_allocator, a_request_that_fits_only_without_its_padding_goes_to_the_heap) {
  auto scope = make_scoped_allocator();
  // Leave the stack's next free byte one past a multiple of 64.
  auto next = address(scope.stack().buffer + scope.stack().offset);
  std::size_t filler = (64 - next % 64) % 64 + 1;
  scope.allocate(filler, 1);
  ASSERT_EQ(address(scope.stack().buffer + scope.stack().offset) % 64, 1u);
  std::size_t remaining = scope.stack().capacity - scope.stack().offset;
  std::size_t offset = scope.stack().offset;
  // Fits in the remaining bytes, but the 63 bytes of padding do not.
  void* p = scope.allocate(remaining - 10, 64);
  EXPECT_FALSE(in_stack(scope, p));
  EXPECT_EQ(address(p) % 64, 0u);
  EXPECT_EQ(scope.stack().offset, offset);
  // Exactly the remaining bytes with no padding still come from the stack.
  void* q = scope.allocate(remaining, 1);
  EXPECT_TRUE(in_stack(scope, q));
  EXPECT_EQ(scope.stack().offset, scope.stack().capacity);
  // The stack is full: anything more is taken from the heap.
  EXPECT_FALSE(in_stack(scope, scope.allocate(1, 1)));
}

TEST(scoped_allocator, rewind_gives_back_the_stack_taken_after_the_mark) {
  auto scope = make_scoped_allocator();
  scope.allocate(24, 8);
  std::size_t mark = scope.used();
  std::size_t offset = scope.stack().offset;
  void* a = scope.allocate(100, 64);
  auto* heap = static_cast<long*>(scope.allocate(0x300000, 64));
  scope.allocate(7, 1);
  scope.rewind(mark);
  EXPECT_EQ(scope.used(), mark);
  EXPECT_EQ(scope.stack().offset, offset);
  // The heap block taken after the mark stays valid until the scope ends.
  heap[0] = 5;
  heap[0x300000 / sizeof(long) - 1] = 6;
  // The stack bytes are reused.
  EXPECT_EQ(scope.allocate(100, 64), a);
  // A mark at or above the used count changes nothing.
  std::size_t used = scope.used();
  scope.rewind(used + 10);
  EXPECT_EQ(scope.used(), used);
}

TEST(scoped_allocator, after_an_inner_scope_ends_the_outer_scope_reuses_its_addresses) {
  auto outer = make_scoped_allocator();
  outer.allocate(16, 16);
  std::size_t offset = outer.stack().offset;
  void* inner_block;
  {
    auto inner = make_scoped_allocator();
    inner_block = inner.allocate(32, 64);
    EXPECT_TRUE(in_stack(inner, inner_block));
    EXPECT_GT(outer.stack().offset, offset);
  }
  EXPECT_EQ(outer.stack().offset, offset);
  EXPECT_EQ(outer.allocate(32, 64), inner_block);
}

TEST(scoped_allocator, only_the_innermost_scope_allocates_from_the_stack) {
  auto outer = make_scoped_allocator();
  outer.allocate(8, 8);
  {
    auto inner = make_scoped_allocator();
    void* i1 = inner.allocate(64, 64);
    std::size_t offset = inner.stack().offset;
    // The outer scope may not grow above the inner one's memory.
    void* o = outer.allocate(64, 64);
    EXPECT_FALSE(in_stack(outer, o));
    EXPECT_EQ(outer.stack().offset, offset);
    EXPECT_EQ(outer.used(), 8u);
    // The inner scope goes on with the stack.
    void* i2 = inner.allocate(64, 64);
    EXPECT_TRUE(in_stack(inner, i2));
    EXPECT_EQ(address(i2), address(i1) + 64);
  }
  // Innermost again: back to the stack.
  EXPECT_TRUE(in_stack(outer, outer.allocate(64, 64)));
  EXPECT_EQ(outer.stack().offset, outer.used());
}

TEST(scoped_allocator, an_inner_scope_made_before_the_outer_grows_takes_the_heap) {
  auto outer = make_scoped_allocator();
  auto inner = make_scoped_allocator();
  // The outer scope is still at the top of the stack, so it may grow...
  void* o = outer.allocate(40, 8);
  EXPECT_TRUE(in_stack(outer, o));
  // ...and the inner scope, whose base is now buried, must not.
  void* i = inner.allocate(40, 8);
  EXPECT_FALSE(in_stack(inner, i));
  EXPECT_EQ(inner.used(), 0u);
  EXPECT_EQ(inner.stack().offset, outer.used());
}

TEST(scoped_allocator, rewind_of_a_buried_scope_keeps_the_inner_scopes_memory) {
  auto outer = make_scoped_allocator();
  std::size_t mark = outer.used();
  outer.allocate(128, 64);
  std::size_t used = outer.used();
  {
    auto inner = make_scoped_allocator();
    auto* p = static_cast<char*>(inner.allocate(256, 64));
    std::size_t offset = inner.stack().offset;
    outer.rewind(mark);
    EXPECT_EQ(outer.stack().offset, offset);
    EXPECT_EQ(outer.used(), used);
    // A scope made now must not hand out the inner scope's bytes again.
    auto newest = make_scoped_allocator();
    auto* q = static_cast<char*>(newest.allocate(64, 64));
    EXPECT_GE(q, p + 256);
  }
  outer.rewind(mark);
  EXPECT_EQ(outer.used(), mark);
  EXPECT_EQ(outer.stack().offset, mark);
}

TEST(scoped_allocator, heap_blocks_honour_the_alignment) {
  auto scope = make_scoped_allocator();
  for (std::size_t alignment : {1u, 2u, 8u, 16u, 32u, 64u, 128u, 4096u}) {
    auto* p = static_cast<unsigned char*>(scope.allocate_from_heap(24, alignment));
    EXPECT_EQ(address(p) % alignment, 0u) << alignment;
    for (int k = 0; k < 24; ++k) p[k] = static_cast<unsigned char>(k);
  }
  EXPECT_EQ(scope.used(), 0u);
}

TEST(scoped_allocator, an_overflowing_heap_request_throws_bad_alloc_and_changes_nothing) {
  auto scope = make_scoped_allocator();
  scope.allocate(8, 8);
  std::size_t used = scope.used();
  std::size_t offset = scope.stack().offset;
  EXPECT_THROW(scope.allocate(std::numeric_limits<std::size_t>::max() - 16, 64), std::bad_alloc);
  EXPECT_THROW(scope.allocate_from_heap(std::numeric_limits<std::size_t>::max() - 4, 8), std::bad_alloc);
  EXPECT_EQ(scope.used(), used);
  EXPECT_EQ(scope.stack().offset, offset);
}

TEST(scoped_allocator, a_scope_equals_only_itself) {
  auto a = make_scoped_allocator();
  auto b = make_scoped_allocator();
  EXPECT_TRUE(a.is_equal(a));
  EXPECT_FALSE(a.is_equal(b));
  EXPECT_FALSE(b.is_equal(a));
  EXPECT_FALSE(a.is_equal(*std::pmr::new_delete_resource()));
}

TEST(scoped_allocator, deallocation_is_free_and_pmr_containers_live_in_it) {
  auto scope = make_scoped_allocator();
  {
    std::pmr::vector<long> v(&scope);
    for (long k = 0; k < 1000; ++k) v.push_back(k);
    EXPECT_EQ(v[999], 999);
    EXPECT_TRUE(in_stack(scope, v.data()));
  }
  // Nothing went back when the vector released its blocks.
  EXPECT_GT(scope.used(), 1000 * sizeof(long));
}

TEST(scoped_allocator, placement_new_takes_the_scope_memory) {
  struct alignas(64) wide {
    double x[3];
  };
  struct narrow {
    long a, b;
  };
  auto scope = make_scoped_allocator();
  auto* n = new (scope) narrow{1, 2};
  auto* w = new (std::align_val_t{alignof(wide)}, scope) wide{{1, 2, 3}};
  EXPECT_TRUE(in_stack(scope, n));
  EXPECT_TRUE(in_stack(scope, w));
  EXPECT_EQ(address(n) % 16, 0u);
  EXPECT_EQ(address(w) % 64, 0u);
  EXPECT_EQ(n->b, 2);
  EXPECT_EQ(w->x[2], 3);
}

TEST(scoped_allocator, an_exception_ends_the_scopes_it_leaves) {
  std::size_t offset;
  {
    auto outer = make_scoped_allocator();
    outer.allocate(8, 8);
    offset = outer.stack().offset;
    try {
      auto inner = make_scoped_allocator();
      inner.allocate(1000, 64);
      inner.allocate(0x300000, 64);
      throw std::runtime_error("fail");
    } catch (std::runtime_error const&) {
    }
    EXPECT_EQ(outer.stack().offset, offset);
  }
  auto fresh = make_scoped_allocator();
  EXPECT_EQ(fresh.stack().offset, 0u);
}

TEST(scoped_allocator, each_thread_has_its_own_stack) {
  auto scope = make_scoped_allocator();
  scope.allocate(64, 64);
  std::byte const* other_buffer = nullptr;
  std::size_t other_offset = 1;
  std::thread([&] {
    auto s = make_scoped_allocator();
    other_buffer = s.stack().buffer;
    other_offset = s.stack().offset;
  }).join();
  EXPECT_NE(other_buffer, scope.stack().buffer);
  EXPECT_EQ(other_offset, 0u);
}

} // namespace
} // namespace telka
