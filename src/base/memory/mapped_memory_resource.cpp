#include "base/memory/mapped_memory_resource.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <new>

namespace telka {

namespace {

class mapped_resource final : public std::pmr::memory_resource {
  static std::size_t page() noexcept { return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)); }

  // Whole pages: munmap is given the length mmap was given.
  static std::size_t mapped_length(std::size_t bytes) {
    std::size_t size = page();
    if (bytes > SIZE_MAX - size) throw std::bad_alloc();
    return bytes == 0 ? size : (bytes + size - 1) / size * size;
  }

  void* do_allocate(std::size_t bytes, std::size_t alignment) override {
    if (alignment > page()) throw std::bad_alloc();
    void* block = ::mmap(nullptr, mapped_length(bytes), PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (block == MAP_FAILED) throw std::bad_alloc();
    return block;
  }

  void do_deallocate(void* block, std::size_t bytes, std::size_t) override {
    ::munmap(block, mapped_length(bytes));
  }

  bool do_is_equal(std::pmr::memory_resource const& other) const noexcept override { return this == &other; }
};

} // namespace

std::pmr::memory_resource* mapped_memory_resource() noexcept {
  static mapped_resource resource;
  return &resource;
}

} // namespace telka
