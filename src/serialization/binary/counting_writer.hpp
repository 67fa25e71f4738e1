#pragma once

#include <cstdint>

#include "serialization/binary/writer.hpp"

namespace telka::srzb {

// Only counts the bytes an encoding would produce.
class counting_writer final : public writer {
public:
  void write(std::span<std::byte const> bytes) override { count_ += bytes.size(); }
  std::uint64_t count() const noexcept { return count_; }

private:
  std::uint64_t count_ = 0;
};

} // namespace telka::srzb
