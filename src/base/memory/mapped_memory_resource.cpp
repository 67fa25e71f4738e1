/*
 * Implements a stateless memory resource in which each allocation is a kernel mapping of its own.
 */
#include "base/memory/mapped_memory_resource.hpp"

#include <new>

#include "base/memory/page_mapping.hpp"

namespace telka {

namespace {

class mapped_resource final : public std::pmr::memory_resource {
  void* do_allocate(std::size_t bytes, std::size_t alignment) override {
    // A mapping is aligned to a page and no further, so a stricter alignment is refused.
    if (alignment > memmg::page_size()) throw std::bad_alloc();
    return memmg::map_pages(memmg::whole_pages(bytes), true);
  }

  // munmap is given the length mmap was given.
  void do_deallocate(void* block, std::size_t bytes, std::size_t) override {
    memmg::unmap_pages(block, memmg::whole_pages(bytes));
  }

  bool do_is_equal(std::pmr::memory_resource const& other) const noexcept override { return this == &other; }
};

} // namespace

std::pmr::memory_resource* mapped_memory_resource() noexcept {
  // One object, built on the first call, serves every caller, so the comparison by address in
  // do_is_equal holds between them.
  static mapped_resource resource;
  return &resource;
}

} // namespace telka
