#pragma once

#include <bit>
#include <cstdint>
#include <type_traits>

#include "serialization/binary/reader.hpp"
#include "serialization/binary/writer.hpp"

namespace telka::srzb {

static_assert(std::endian::native == std::endian::little, "the encoding is the host's little-endian bytes");

// Integers and doubles as their raw bytes, enumerations as one byte. Booleans
// have codecs of their own below.
template <class T>
concept scalar = (std::is_arithmetic_v<T> && !std::is_same_v<T, bool>) || std::is_enum_v<T>;

template <scalar T>
writer& operator&(writer& sink, T const& value) {
  static_assert(!std::is_enum_v<T> || sizeof(T) == 1, "enumerations are encoded as one byte");
  sink.write(std::as_bytes(std::span(&value, 1)));
  return sink;
}

template <scalar T>
reader& operator&(reader& source, T& value) {
  static_assert(!std::is_enum_v<T> || sizeof(T) == 1, "enumerations are encoded as one byte");
  source.read(std::as_writable_bytes(std::span(&value, 1)));
  return source;
}

// One byte, 1 for true; any nonzero byte reads as true (a byte is never copied
// into a bool, whose other representations are undefined).
inline writer& operator&(writer& sink, bool const& value) {
  std::uint8_t byte = value ? 1 : 0;
  return sink & byte;
}

inline reader& operator&(reader& source, bool& value) {
  std::uint8_t byte = 0;
  source & byte;
  value = byte != 0;
  return source;
}

} // namespace telka::srzb
