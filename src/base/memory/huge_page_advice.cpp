#include "base/memory/huge_page_advice.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace telka {

void advise_huge_pages(void* data, std::size_t bytes) noexcept {
  constexpr std::uintptr_t huge_page = std::uintptr_t{1} << 21;
  auto begin = reinterpret_cast<std::uintptr_t>(data);
  if (data == nullptr || bytes < huge_page || begin > UINTPTR_MAX - bytes) return;
  std::uintptr_t first = (begin + huge_page - 1) & ~(huge_page - 1);
  std::uintptr_t last = (begin + bytes) & ~(huge_page - 1);
  if (first >= last) return;
  // The advice may be refused (no transparent huge pages): the pages stay as they are.
  (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

} // namespace telka
