/*
 * Reuses one freed large mapping between requests. The single slot `kept` is shared by all threads
 * under kept_mutex and is empty when its address is null and its length 0. Whole blocks are
 * swapped out of the slot under the lock and unmapped after it is released.
 */
#include "base/memory/large_block_retention.hpp"

#include <mutex>

#include "base/memory/heap_retention.hpp"
#include "base/memory/huge_page_advice.hpp"
#include "base/memory/page_mapping.hpp"

namespace telka {

namespace {

struct kept_block {
  void* address = nullptr;
  std::size_t length = 0; // mapped bytes, whole pages
};

std::mutex kept_mutex;
kept_block kept;

} // namespace

void* acquire_large_block(std::size_t bytes) {
  std::size_t need = memmg::whole_pages(bytes);
  kept_block outgrown;
  {
    std::lock_guard lock(kept_mutex);
    if (kept.address != nullptr && kept.length >= need) {
      void* block = kept.address;
      // With 64 MiB kept and 40 MiB needed, the last 24 MiB are unmapped. The block's length is
      // then `need`, which release_large_block computes again from the same byte count.
      if (kept.length > need) memmg::unmap_pages(static_cast<char*>(block) + need, kept.length - need);
      kept = {};
      return block;
    }
    std::swap(outgrown, kept);
  }
  if (outgrown.address != nullptr) memmg::unmap_pages(outgrown.address, outgrown.length);
  void* block = memmg::map_pages(need, false);
  // Whole huge pages where the kernel grants them, brought in at once.
  advise_huge_pages(block, need);
  memmg::populate_pages(block, need);
  return block;
}

void release_large_block(void* block, std::size_t bytes) noexcept {
  kept_block freed{block, memmg::whole_pages(bytes)};
  if (freed.length > retained_free_bytes) {
    memmg::unmap_pages(freed.address, freed.length);
    return;
  }
  {
    std::lock_guard lock(kept_mutex);
    // An empty slot has length 0 and loses to any block; on a tie the kept one stays. `freed` then
    // holds whichever block is to be unmapped.
    if (kept.length < freed.length) std::swap(kept, freed);
  }
  if (freed.address != nullptr) memmg::unmap_pages(freed.address, freed.length);
}

void release_retained_large_block() noexcept {
  kept_block freed;
  {
    std::lock_guard lock(kept_mutex);
    std::swap(freed, kept);
  }
  if (freed.address != nullptr) memmg::unmap_pages(freed.address, freed.length);
}

std::size_t retained_large_block_bytes() noexcept {
  std::lock_guard lock(kept_mutex);
  return kept.length;
}

} // namespace telka
