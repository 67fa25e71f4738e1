#include "base/memory/recycling_mapped_resource.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <new>
#include <utility>

namespace telka {

namespace {

std::size_t page() noexcept { return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)); }

// Whole pages, at least one.
std::size_t whole_pages(std::size_t bytes) {
  std::size_t size = page();
  if (bytes > SIZE_MAX / 2 - size) throw std::bad_alloc();
  return bytes == 0 ? size : (bytes + size - 1) / size * size;
}

// A request's block with its slack: as large again.
std::size_t with_slack(std::size_t length) { return whole_pages(2 * length); }

void* map(std::size_t length, int flags) {
  void* address = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | flags, -1, 0);
  if (address == MAP_FAILED) throw std::bad_alloc();
  return address;
}

// Brings in the pages of the first `length` bytes at once, where the first
// writes would take them one fault at a time. Only a speed-up: a kernel
// without it leaves them to those writes.
void populate(void* address, std::size_t length) noexcept {
#ifdef MADV_POPULATE_WRITE
  (void)::madvise(address, length, MADV_POPULATE_WRITE);
#else
  (void)address;
  (void)length;
#endif
}

} // namespace

recycling_mapped_resource::~recycling_mapped_resource() {
  for (int i = 0; i < kept_count_; ++i) ::munmap(kept_[i].address, kept_[i].length);
  for (int i = 0; i < live_count_; ++i) ::munmap(live_[i].address, live_[i].length);
}

void* recycling_mapped_resource::do_allocate(std::size_t bytes, std::size_t alignment) {
  if (alignment > page()) throw std::bad_alloc();
  std::size_t need = whole_pages(bytes);
  if (live_count_ == live_capacity) {
    // Not tracked: mapped to the page, unmapped by its size when freed.
    return map(need, MAP_POPULATE);
  }
  // The smallest kept block that fits.
  int pick = -1;
  for (int i = 0; i < kept_count_; ++i)
    if (kept_[i].length >= need && (pick < 0 || kept_[i].length < kept_[pick].length)) pick = i;
  block given;
  if (pick >= 0) {
    given = kept_[pick];
    kept_[pick] = kept_[--kept_count_];
    std::size_t wanted = with_slack(need);
    if (given.length > wanted) {
      ::munmap(static_cast<char*>(given.address) + wanted, given.length - wanted);
      given.length = wanted;
    }
  } else {
    // None fits: the largest kept block is the one this request outgrew.
    if (kept_count_ > 0) {
      int largest = 0;
      for (int i = 1; i < kept_count_; ++i)
        if (kept_[i].length > kept_[largest].length) largest = i;
      ::munmap(kept_[largest].address, kept_[largest].length);
      kept_[largest] = kept_[--kept_count_];
    }
    given.length = with_slack(need);
    given.address = map(given.length, 0);
  }
  populate(given.address, need);
  live_[live_count_++] = given;
  return given.address;
}

void recycling_mapped_resource::do_deallocate(void* address, std::size_t bytes, std::size_t) {
  int found = -1;
  for (int i = 0; i < live_count_; ++i)
    if (live_[i].address == address) found = i;
  if (found < 0) {
    ::munmap(address, whole_pages(bytes));
    return;
  }
  block freed = live_[found];
  live_[found] = live_[--live_count_];
  if (kept_count_ < kept_capacity) {
    kept_[kept_count_++] = freed;
    return;
  }
  // Keep the larger blocks.
  int smallest = 0;
  for (int i = 1; i < kept_count_; ++i)
    if (kept_[i].length < kept_[smallest].length) smallest = i;
  if (kept_[smallest].length < freed.length) std::swap(kept_[smallest], freed);
  ::munmap(freed.address, freed.length);
}

} // namespace telka
