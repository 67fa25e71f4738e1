/*
 * Decodes a byte string, checking its count against the remaining input before the vector grows.
 */
#include "serialization/binary/string_codec.hpp"

namespace telka::srzb {

reader& operator&(reader& source, std::vector<std::byte>& bytes) {
  std::uint64_t count = 0;
  source & count;
  check_available(source, count, 1);
  bytes.resize(count);
  source.read(bytes);
  return source;
}

} // namespace telka::srzb
