#include "computation_server/service/body_buffer.hpp"

#include <cstdint>
#include <new>

#include "base/memory/page_mapping.hpp"

namespace telka::csvs {

std::span<std::byte> body_buffer::extend(std::size_t part) {
  if (part > SIZE_MAX - size_) throw std::bad_alloc();
  std::size_t wanted = size_ + part;
  if (wanted > mapped_) {
    std::size_t length = memmg::whole_pages(wanted);
    void* grown = data_ == nullptr ? memmg::map_pages(length, false) : memmg::remap_pages(data_, mapped_, length);
    data_ = static_cast<std::byte*>(grown);
    memmg::advise_huge_pages_of_mapping(data_, length);
    // The pages the mapping gained, all of which the reads will write.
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
