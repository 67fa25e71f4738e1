/*
 * Copies from a span it does not own, moving cursor and remaining count in step.
 */
#include "serialization/binary/buffer_reader.hpp"

#include <cstring>

#include "base/system/panic.hpp"

namespace telka::srzb {

void buffer_reader::read(std::span<std::byte> bytes) {
  if (bytes.size() > remaining_) throw serialization_error();
  // An empty span may hold a null pointer, which memcpy must not receive.
  if (!bytes.empty()) std::memcpy(bytes.data(), cursor_, bytes.size());
  cursor_ += bytes.size();
  remaining_ -= bytes.size();
}

srzb::context& buffer_reader::context() {
  if (context_ == nullptr) TELKA_PANIC("no attached context");
  return *context_;
}

} // namespace telka::srzb
