#include "base/memory/scoped_allocator.hpp"

#include <cstdint>
#include <cstdlib>
#include <limits>

#include "base/memory/heap_retention.hpp"
#include "base/memory/huge_page_advice.hpp"
#include "base/memory/large_block_retention.hpp"

namespace telka {

namespace {

// A heap block starts with its header: the link to the scope's previous
// block, then the length of a large block (0 for one from malloc).
struct heap_block_header {
  void* previous;
  std::size_t large_length;
};

} // namespace

stack_allocator::stack_allocator(std::size_t capacity_bytes)
    : buffer(static_cast<std::byte*>(::operator new(capacity_bytes, std::align_val_t{16}))),
      capacity(capacity_bytes) {}

stack_allocator::~stack_allocator() { ::operator delete(buffer, std::align_val_t{16}); }

scoped_allocator::~scoped_allocator() {
  while (heap_list_ != nullptr) {
    auto const* header = static_cast<heap_block_header const*>(heap_list_);
    void* previous = header->previous;
    if (header->large_length > 0) release_large_block(heap_list_, header->large_length);
    else std::free(heap_list_);
    heap_list_ = previous;
  }
  stack_->deallocate(used_);
}

void* scoped_allocator::allocate(std::size_t size, std::size_t alignment) {
  // Only the innermost live scope may bump the stack: an outer scope that
  // allocated above an inner one would have its memory reused later.
  bool innermost = stack_->offset == base_ + used_;
  std::size_t remaining = stack_->capacity - stack_->offset;
  if (innermost && remaining >= size) {
    auto current = reinterpret_cast<std::uintptr_t>(stack_->buffer + stack_->offset);
    auto aligned = (current + (alignment - 1)) & ~(std::uintptr_t(alignment) - 1);
    std::size_t padding = aligned - current;
    if (padding <= remaining - size && aligned != 0) {
      used_ += size + padding;
      stack_->allocate(size + padding);
      return reinterpret_cast<void*>(aligned);
    }
  }
  return allocate_from_heap(size, alignment);
}

void* scoped_allocator::allocate_from_heap(std::size_t size, std::size_t alignment) {
  // The header's two words, then room to align the data: every block is
  // asked of the C library with its own alignment (16 bytes), so the same
  // request asks for the same length each time. An aligned allocation would
  // ask for more than its length (glibc adds the alignment and a chunk), so
  // the hole the same array left in the heap at the previous request would
  // not hold it, and the heap would grow into fresh pages again.
  static_assert(sizeof(heap_block_header) == 16 && alignof(std::max_align_t) == 16);
  std::size_t slack = alignment > 16 ? alignment - 16 : 0;
  std::size_t header = sizeof(heap_block_header) + slack;
  if (size > std::numeric_limits<std::size_t>::max() - header) throw std::bad_alloc();
  std::size_t total = size + header;
  void* block = nullptr;
  std::size_t large_length = 0;
  if (total > retained_block_bytes) {
    // Above the C library's mapping limit: a kept mapping, whose pages an
    // earlier request brought in, rather than a fresh one.
    block = acquire_large_block(total);
    large_length = total;
  } else {
    block = std::malloc(total);
  }
  if (block == nullptr) throw std::bad_alloc();
  *static_cast<heap_block_header*>(block) = {heap_list_, large_length};
  heap_list_ = block;
  if (large_length == 0) advise_huge_pages(block, total);
  // The data's start after the header, rounded up to the alignment: the
  // block starts on 16 bytes, so at most `slack` bytes are skipped.
  auto start = reinterpret_cast<std::uintptr_t>(block) + sizeof(heap_block_header);
  return reinterpret_cast<void*>((start + alignment - 1) & ~(std::uintptr_t(alignment) - 1));
}

void scoped_allocator::rewind(std::size_t mark) noexcept {
  if (mark >= used_) return;
  // While an inner scope holds stack memory above this one, moving the
  // offset back would let a later scope overwrite that memory; the bytes stay
  // taken until this scope ends instead.
  if (stack_->offset != base_ + used_) return;
  stack_->deallocate(used_ - mark);
  used_ = mark;
}

namespace {
// Constructed on the thread's first call, destroyed at thread exit.
stack_allocator& thread_stack() {
  thread_local stack_allocator stack(scoped_stack_capacity);
  return stack;
}
} // namespace

scoped_allocator make_scoped_allocator() { return scoped_allocator(thread_stack()); }

} // namespace telka

void* operator new(std::size_t size, telka::scoped_allocator& scope) { return scope.allocate(size, 16); }
void* operator new(std::size_t size, std::align_val_t alignment, telka::scoped_allocator& scope) {
  return scope.allocate(size, static_cast<std::size_t>(alignment));
}
void operator delete(void*, telka::scoped_allocator&) noexcept {}
void operator delete(void*, std::align_val_t, telka::scoped_allocator&) noexcept {}
