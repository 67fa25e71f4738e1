#pragma once

#include <cstddef>

namespace telka {

// The blocks a computation takes from the heap above the C library's mapping
// limit (`retained_block_bytes`: a copy of a large request's input, say) are
// mapped from the kernel for each request and unmapped when it ends, so the
// next request pays a fault for every page it fills again. One such block is
// kept mapped when it is freed instead, up to `retained_free_bytes`, and
// given to the next request for a block of at most its length; the part of
// it that request does not need goes back to the system, so the memory kept
// follows the requests' sizes down as well as up. Thread-safe.

// A block of at least `bytes` (whole pages, aligned to a page) whose pages
// are resident: the kept one when it is long enough, else a new mapping
// (the kept one is unmapped first). Throws std::bad_alloc when the kernel
// refuses.
void* acquire_large_block(std::size_t bytes);

// Gives back a block acquire_large_block gave for `bytes`: it is kept when
// it is the longer of it and the kept one and no longer than
// `retained_free_bytes`; the other is unmapped.
void release_large_block(void* block, std::size_t bytes) noexcept;

// The length of the kept block (0 without one): memory the process holds,
// which the system's figure of available memory does not count.
std::size_t retained_large_block_bytes() noexcept;

// Unmaps the kept block, if there is one: before a request is refused for
// memory, what the process keeps goes back to the system.
void release_retained_large_block() noexcept;

} // namespace telka
