#pragma once

#include <cstddef>

namespace telka::memmg {

// The anonymous private mappings the mapped memory resources are built on.
// Lengths are whole pages; a length given to unmap_pages must be one that
// map_pages mapped (or a whole-page part of one).

// The system's page size in bytes.
std::size_t page_size() noexcept;

// `bytes` rounded up to whole pages, at least one page. Throws
// std::bad_alloc when the rounded length, or twice it, would not fit in a
// size_t, so that callers may ask for a doubled length in turn.
std::size_t whole_pages(std::size_t bytes);

// Maps `length` bytes (whole pages) readable and writable; with `populate`
// their pages are brought in by the mapping itself, which costs a fraction
// of the faults the first writes would take one page at a time. Throws
// std::bad_alloc when the kernel refuses.
void* map_pages(std::size_t length, bool populate);

// Brings in the pages of the first `length` bytes of a mapping at once.
// Only a speed-up: a kernel without it leaves them to the first writes.
void populate_pages(void* address, std::size_t length) noexcept;

// Returns `length` bytes at `address` to the system.
void unmap_pages(void* address, std::size_t length) noexcept;

} // namespace telka::memmg
