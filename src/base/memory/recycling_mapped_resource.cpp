/*
 * Recycles mapped blocks through two small unordered tables: do_allocate moves a block from kept_
 * to live_, or maps a new one, and do_deallocate moves it back. An entry is removed by putting the
 * last one in its place.
 */
#include "base/memory/recycling_mapped_resource.hpp"

#include <new>
#include <utility>

#include "base/memory/page_mapping.hpp"

namespace telka {

namespace {

using memmg::whole_pages;

// A request's block with its slack: as large again.
std::size_t with_slack(std::size_t length) { return whole_pages(2 * length); }

} // namespace

// Unmaps blocks still listed as live too, so no pointer into them may be used afterwards.
recycling_mapped_resource::~recycling_mapped_resource() {
  for (int i = 0; i < kept_count_; ++i) memmg::unmap_pages(kept_[i].address, kept_[i].length);
  for (int i = 0; i < live_count_; ++i) memmg::unmap_pages(live_[i].address, live_[i].length);
}

void* recycling_mapped_resource::do_allocate(std::size_t bytes, std::size_t alignment) {
  if (alignment > memmg::page_size()) throw std::bad_alloc();
  std::size_t need = whole_pages(bytes);
  if (live_count_ == live_capacity) {
    // Not tracked: mapped to the page, unmapped by its size when freed.
    return memmg::map_pages(need, true);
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
    // For a request of 3 pages, a kept block of 10 is cut to 6. The recorded length must follow,
    // as later unmapping relies on it.
    if (given.length > wanted) {
      memmg::unmap_pages(static_cast<char*>(given.address) + wanted, given.length - wanted);
      given.length = wanted;
    }
  } else {
    // None fits: the largest kept block is the one this request outgrew.
    if (kept_count_ > 0) {
      int largest = 0;
      for (int i = 1; i < kept_count_; ++i)
        if (kept_[i].length > kept_[largest].length) largest = i;
      // Unmapped before the new mapping is made, so the two do not take memory together.
      memmg::unmap_pages(kept_[largest].address, kept_[largest].length);
      kept_[largest] = kept_[--kept_count_];
    }
    given.length = with_slack(need);
    given.address = memmg::map_pages(given.length, false);
  }
  // Only the requested pages are brought in; the slack stays untouched.
  memmg::populate_pages(given.address, need);
  live_[live_count_++] = given;
  return given.address;
}

void recycling_mapped_resource::do_deallocate(void* address, std::size_t bytes, std::size_t) {
  int found = -1;
  for (int i = 0; i < live_count_; ++i)
    if (live_[i].address == address) found = i;
  // A block without an entry was given out while live_ was full, mapped without slack, so its size
  // gives its mapped length.
  if (found < 0) {
    memmg::unmap_pages(address, whole_pages(bytes));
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
  // After the swap `freed` is the smaller block; on a tie the kept one stays.
  if (kept_[smallest].length < freed.length) std::swap(kept_[smallest], freed);
  memmg::unmap_pages(freed.address, freed.length);
}

} // namespace telka
