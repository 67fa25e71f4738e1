#pragma once

#include "serialization/binary/reader.hpp"

namespace telka::srzb {

// Reads from a span of bytes; a read past its end throws serialization_error
// and moves nothing.
class buffer_reader final : public reader {
public:
  buffer_reader(std::span<std::byte const> input, srzb::context* context) noexcept
      : cursor_(input.data()), remaining_(input.size()), context_(context) {}

  void read(std::span<std::byte> bytes) override;
  srzb::context& context() override;
  std::uint64_t remaining() const override { return remaining_; }

private:
  std::byte const* cursor_;
  std::size_t remaining_;
  srzb::context* context_;
};

} // namespace telka::srzb
