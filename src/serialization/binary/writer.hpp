#pragma once

#include <cstddef>
#include <span>

namespace telka::srzb {

// Byte sink of every encoder.
class writer {
public:
  virtual ~writer() = default;
  virtual void write(std::span<std::byte const> bytes) = 0;
};

} // namespace telka::srzb
