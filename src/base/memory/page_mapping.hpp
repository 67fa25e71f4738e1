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

// Changes the length of a mapping that map_pages (or this) made to
// `new_length` (whole pages), moving it elsewhere when it cannot grow in
// place: the kernel moves the pages themselves, so its bytes are kept
// without being copied. Returns the mapping's address. Throws
// std::bad_alloc when the kernel refuses; the mapping is then unchanged.
void* remap_pages(void* address, std::size_t length, std::size_t new_length);

// Asks the kernel to back the whole 2 MiB pages of a mapping with huge
// pages, for a mapping that is filled whole: 512 times fewer faults and
// far fewer translation misses. The advice covers the whole mapping,
// which so stays one mapping that remap_pages can grow (advice on a part of
// it would split it). Only advice: nothing changes where it is not followed.
void advise_huge_pages_of_mapping(void* address, std::size_t length) noexcept;

// Brings in the pages of the first `length` bytes of a mapping at once.
// Only a speed-up: a kernel without it leaves them to the first writes.
void populate_pages(void* address, std::size_t length) noexcept;

// Returns `length` bytes at `address` to the system.
void unmap_pages(void* address, std::size_t length) noexcept;

} // namespace telka::memmg
