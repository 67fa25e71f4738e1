#pragma once

#include <cstring>

#include "serialization/binary/writer.hpp"

namespace telka::srzb {

// Writes into a buffer sized beforehand by a counting pass; no bounds check.
class buffer_writer final : public writer {
public:
  explicit buffer_writer(std::span<std::byte> buffer) noexcept
      : cursor_(buffer.data()), remaining_(buffer.size()) {}

  void write(std::span<std::byte const> bytes) override {
    if (!bytes.empty()) std::memcpy(cursor_, bytes.data(), bytes.size());
    cursor_ += bytes.size();
    remaining_ -= bytes.size();
  }

  std::size_t remaining() const noexcept { return remaining_; }

private:
  std::byte* cursor_;
  std::size_t remaining_;
};

} // namespace telka::srzb
