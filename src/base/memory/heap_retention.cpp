#include "base/memory/heap_retention.hpp"

#include <malloc.h>

namespace telka {

bool retain_freed_heap_memory() noexcept {
  // Setting either limit also ends the library's own adjustment of them.
  return ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(retained_block_bytes)) == 1 &&
         ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(retained_free_bytes)) == 1;
}

namespace {
// Before main, so that the first request already finds the limits set.
[[maybe_unused]] bool const heap_retained = retain_freed_heap_memory();
} // namespace

} // namespace telka
