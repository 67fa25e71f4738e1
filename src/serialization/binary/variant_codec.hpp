/*
 * Encodes a variant through std::visit and decodes it through a table of functions indexed by the
 * byte read. Sequences pass their elements to the single-variant operators, so both forms share
 * one element encoding.
 */
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "serialization/binary/scalar_codec.hpp"

namespace telka::srzb {

// A u8 alternative index, then the alternative.
template <class... T>
writer& operator&(writer& sink, std::variant<T...> const& value) {
  // With 256 alternatives the last index is 255, the largest a u8 holds.
  static_assert(sizeof...(T) <= 256);
  sink & static_cast<std::uint8_t>(value.index());
  std::visit([&sink](auto const& alternative) { sink & alternative; }, value);
  return sink;
}

template <class... T>
reader& operator&(reader& source, std::variant<T...>& value) {
  static_assert(sizeof...(T) <= 256);
  std::uint8_t index = 0;
  source & index;
  // Keeps the table lookup in bounds: of 3 alternatives, index 2 passes and 3 throws, with value
  // still untouched.
  if (index >= sizeof...(T)) throw serialization_error();
  using decode_function = void (*)(reader&, std::variant<T...>&);
  // emplace needs its index at compile time, so the runtime byte picks a function instantiated for
  // that I. The old alternative is destroyed before decoding, so a later throw does not restore
  // it.
  static constexpr auto decoders = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<decode_function, sizeof...(T)>{[](reader& r, std::variant<T...>& v) {
      r & v.template emplace<I>();
    }...};
  }(std::index_sequence_for<T...>{});
  decoders[index](source, value);
  return source;
}

// Sequences of variants: a u64 count, then each element as a variant.
template <class... T>
writer& operator&(writer& sink, std::span<std::variant<T...> const> values) {
  sink & static_cast<std::uint64_t>(values.size());
  for (auto const& v : values) sink & v;
  return sink;
}

template <class... T>
writer& operator&(writer& sink, std::vector<std::variant<T...>> const& values) {
  return sink & std::span<std::variant<T...> const>(values);
}

template <class... T>
reader& operator&(reader& source, std::vector<std::variant<T...>>& values) {
  std::uint64_t count = 0;
  source & count;
  // Every element takes at least its index byte.
  check_available(source, count, 1);
  values.resize(count);
  for (auto& v : values) source & v;
  return source;
}

} // namespace telka::srzb
