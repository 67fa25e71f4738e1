#pragma once

#include <cstddef>

namespace telka {

// Every request allocates its workspaces anew, arrays of megabytes among
// them, and frees them when it is answered. By default the C library takes
// blocks above 128 KiB (a limit it raises by itself, by steps, up to 32 MiB)
// straight from the kernel and gives them back when they are freed; the
// next request then pays one page fault per 4 KiB page as it fills its
// arrays again, which on a virtual machine costs more than the filling. The
// process keeps such memory instead: blocks up to `retained_block_bytes` come
// from the heap, and up to `retained_free_bytes` of free memory at a heap's
// top stays with the process for the next request.
inline constexpr std::size_t retained_block_bytes = std::size_t{32} << 20;
inline constexpr std::size_t retained_free_bytes = std::size_t{256} << 20;

// Sets those limits in the C library; false when it refused them (an
// allocator that replaces it, such as a sanitizer's, has its own policy).
// Called once before main by the base library's initializer.
bool retain_freed_heap_memory() noexcept;

} // namespace telka
