#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "serialization/binary/serialization_error.hpp"

namespace telka::srzb {

class context;

// Byte source of every decoder.
class reader {
public:
  virtual ~reader() = default;
  // Fills bytes completely, or throws serialization_error and consumes nothing.
  virtual void read(std::span<std::byte> bytes) = 0;
  // The holder of the objects that decoding into views and pointers creates.
  virtual srzb::context& context() = 0;
  // The number of bytes still to be read.
  virtual std::uint64_t remaining() const = 0;
};

// Counts and extents come from the input: before anything is allocated for
// count elements of element_size bytes each, the input must still hold them.
inline void check_available(reader const& source, std::uint64_t count, std::uint64_t element_size) {
  if (element_size != 0 && count > source.remaining() / element_size) throw serialization_error();
}

} // namespace telka::srzb
