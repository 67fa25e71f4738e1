#pragma once

#include <cstddef>

namespace telka {

// Asks the kernel to back the whole 2 MiB pages inside [data, data + bytes)
// with huge pages when they are first touched. Large arrays that a
// computation fills once per request (tens of megabytes) otherwise take one
// page fault per 4 KiB page, which on a virtual machine costs more than
// filling them. Only advice: nothing changes where the kernel does not
// follow it, and a range without a whole huge page is left alone.
void advise_huge_pages(void* data, std::size_t bytes) noexcept;

} // namespace telka
