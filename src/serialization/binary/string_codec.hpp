#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "serialization/binary/scalar_codec.hpp"

namespace telka::srzb {

// A u64 byte count, then the characters; strings are only ever written.
inline writer& operator&(writer& sink, std::string_view text) {
  sink & static_cast<std::uint64_t>(text.size());
  sink.write(std::as_bytes(std::span(text.data(), text.size())));
  return sink;
}

inline writer& operator&(writer& sink, std::string const& text) { return sink & std::string_view(text); }

// Byte strings: a u64 count, then the bytes.
inline writer& operator&(writer& sink, std::vector<std::byte> const& bytes) {
  sink & static_cast<std::uint64_t>(bytes.size());
  sink.write(bytes);
  return sink;
}

reader& operator&(reader& source, std::vector<std::byte>& bytes);

} // namespace telka::srzb
