#pragma once

#include <cstddef>
#include <span>

namespace telka::csvs {

// The body of a request as its bytes arrive: one anonymous mapping from the
// kernel that grows by parts and is given back whole. Growing moves the
// mapping's pages (remapped, or extended in place), never its bytes, so a
// body of many parts is written once, by the reads themselves. Each part's
// pages are brought in at once, as huge pages where the kernel grants them,
// instead of one fault per 4 KiB page. Outside the heap, the body leaves no
// kept free memory behind once it is released.
class body_buffer {
public:
  body_buffer() = default;
  body_buffer(body_buffer const&) = delete;
  body_buffer& operator=(body_buffer const&) = delete;
  ~body_buffer() { release(); }

  // Lengthens the body by `part` bytes and returns them, to be read into;
  // their contents are unspecified until then. Throws std::bad_alloc when
  // the mapping cannot grow; the body is then unchanged.
  std::span<std::byte> extend(std::size_t part);

  // Every byte of the body, the parts given out so far.
  std::span<std::byte const> bytes() const noexcept { return {data_, size_}; }
  std::size_t size() const noexcept { return size_; }

  // Returns the body's pages to the system; the body is empty afterwards.
  void release() noexcept;

private:
  std::byte* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t mapped_ = 0; // whole pages
};

} // namespace telka::csvs
