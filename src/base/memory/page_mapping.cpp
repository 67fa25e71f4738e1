/*
 * Wraps the system's mapping calls: a failure to map or resize becomes std::bad_alloc, while
 * refused advice is ignored because the memory works without it.
 */
#include "base/memory/page_mapping.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <new>

namespace telka::memmg {

std::size_t page_size() noexcept { return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)); }

std::size_t whole_pages(std::size_t bytes) {
  std::size_t size = page_size();
  // Keeps the rounding below from wrapping around.
  if (bytes > SIZE_MAX / 2 - size) throw std::bad_alloc();
  // With 4096-byte pages, 5000 gives 9095 / 4096 = 2 pages, so 8192.
  return bytes == 0 ? size : (bytes + size - 1) / size * size;
}

void* map_pages(std::size_t length, bool populate) {
  int flags = MAP_PRIVATE | MAP_ANONYMOUS | (populate ? MAP_POPULATE : 0);
  void* address = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, flags, -1, 0);
  if (address == MAP_FAILED) throw std::bad_alloc();
  return address;
}

void* remap_pages(void* address, std::size_t length, std::size_t new_length) {
  // The block may move, so pointers into the old range must be recomputed from the returned
  // address.
  void* moved = ::mremap(address, length, new_length, MREMAP_MAYMOVE);
  if (moved == MAP_FAILED) throw std::bad_alloc();
  return moved;
}

void advise_huge_pages_of_mapping(void* address, std::size_t length) noexcept {
  (void)::madvise(address, length, MADV_HUGEPAGE);
}

void populate_pages(void* address, std::size_t length) noexcept {
#ifdef MADV_POPULATE_WRITE
  (void)::madvise(address, length, MADV_POPULATE_WRITE);
#else
  (void)address;
  (void)length;
#endif
}

void unmap_pages(void* address, std::size_t length) noexcept { ::munmap(address, length); }

} // namespace telka::memmg
