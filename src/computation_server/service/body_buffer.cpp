#include "computation_server/service/body_buffer.hpp"

#include <cstdint>
#include <new>

#include "base/memory/page_mapping.hpp"

namespace telka::csvs {

namespace {

// From this length on the mapping is whole huge pages: the kernel places a
// mapping of such a length (one being moved to grow among them) on a huge
// page boundary, where its huge pages stay whole; a mapping a few pages
// longer may land anywhere, and a move there splits them.
constexpr std::size_t huge_page = std::size_t{1} << 21;

} // namespace

std::span<std::byte> body_buffer::extend(std::size_t part) {
  if (part > SIZE_MAX - size_) throw std::bad_alloc();
  std::size_t wanted = size_ + part;
  if (wanted > mapped_) {
    std::size_t length = memmg::whole_pages(wanted);
    if (length >= huge_page) length = (length / huge_page + (length % huge_page != 0)) * huge_page;
    void* grown = data_ == nullptr ? memmg::map_pages(length, false) : memmg::remap_pages(data_, mapped_, length);
    data_ = static_cast<std::byte*>(grown);
    memmg::advise_huge_pages_of_mapping(data_, length);
    // The pages the mapping gained, brought in at once: the reads write all
    // but those of the rounding.
    memmg::populate_pages(data_ + mapped_, length - mapped_);
    mapped_ = length;
  }
  std::span<std::byte> added(data_ + size_, part);
  size_ = wanted;
  return added;
}

void body_buffer::release() noexcept {
  if (data_ != nullptr) memmg::unmap_pages(data_, mapped_);
  data_ = nullptr;
  size_ = 0;
  mapped_ = 0;
}

} // namespace telka::csvs
