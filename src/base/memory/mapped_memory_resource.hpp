#pragma once

#include <memory_resource>

namespace telka {

// A memory resource that maps every block from the kernel and unmaps it
// when it is freed, whatever the C library keeps for itself. Meant for the
// few arrays of a request that are as large as its input and are made
// again, a little larger, many times over (one per region of a walk): from
// the heap, each would leave its predecessor's space behind as kept free
// memory, too small for the next one, and the process's resident memory
// would grow by a copy of the input at a time. Blocks are whole pages,
// aligned to a page; a size of zero still takes one page. The pages are
// populated when the block is mapped: every such array is written whole
// right away, and one mapping that brings its pages in costs a fraction of
// a fault per page taken one at a time by the first writes.
std::pmr::memory_resource* mapped_memory_resource() noexcept;

} // namespace telka
