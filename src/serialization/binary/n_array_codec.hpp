#pragma once

#include <algorithm>
#include <any>
#include <cstdint>
#include <limits>
#include <memory>
#include <type_traits>

#include "n_array/type/n_array.hpp"
#include "serialization/binary/context.hpp"
#include "serialization/binary/scalar_codec.hpp"

// Arrays: their extents as u64, then the elements in storage order (column by
// column). Symmetric matrices are sent as the full square, the strictly upper
// entries mirroring the lower ones.
namespace telka::srzb::detail {

template <class T>
concept array_element = std::is_same_v<T, double> || std::is_same_v<T, long> || std::is_same_v<T, signed char>;

template <class T, int N, class Structure>
void write_array(writer& sink, T const* data, shape<N> const& extent) {
  std::uint64_t extents[N];
  for (int k = 0; k < N; ++k) extents[k] = static_cast<std::uint64_t>(extent[k]);
  sink.write(std::as_bytes(std::span(extents)));
  if constexpr (narb::is_symmetric_v<Structure>) {
    static_assert(N == 2);
    // Column j is the mirror of row j above the diagonal, then the stored
    // lower part; it is staged in blocks to keep the writes few.
    constexpr long block = 64;
    T staged[block];
    long n = extent[0];
    for (long j = 0; j < n; ++j) {
      for (long i0 = 0; i0 < n; i0 += block) {
        long count = std::min(block, n - i0);
        for (long i = i0; i < i0 + count; ++i) staged[i - i0] = i >= j ? data[i + j * n] : data[j + i * n];
        sink.write(std::as_bytes(std::span(staged, static_cast<std::size_t>(count))));
      }
    }
  } else {
    long count = element_count<N>(extent);
    if (count > 0) sink.write(std::as_bytes(std::span(data, static_cast<std::size_t>(count))));
  }
}

// Reads N extents and checks that the elements they announce are still in the
// input; the shape is returned only then, so nothing is allocated for counts
// the input cannot back.
template <class T, int N>
shape<N> read_extents(reader& source) {
  std::uint64_t extents[N];
  source.read(std::as_writable_bytes(std::span(extents)));
  shape<N> result;
  bool has_zero = false;
  for (int k = 0; k < N; ++k) {
    if (extents[k] > static_cast<std::uint64_t>(std::numeric_limits<long>::max())) throw serialization_error();
    result[k] = static_cast<long>(extents[k]);
    has_zero = has_zero || extents[k] == 0;
  }
  if (!has_zero) {
    std::uint64_t count = 1;
    for (int k = 0; k < N; ++k) {
      if (__builtin_mul_overflow(count, extents[k], &count)) throw serialization_error();
    }
    std::uint64_t bytes = 0;
    if (__builtin_mul_overflow(count, std::uint64_t{sizeof(T)}, &bytes)) throw serialization_error();
    check_available(source, count, sizeof(T));
  }
  return result;
}

template <class T, int N>
void read_array(reader& source, n_array<T, N>& array) {
  array.resize(read_extents<T, N>(source));
  long count = array.size();
  if (count > 0) source.read(std::as_writable_bytes(std::span(array.data(), static_cast<std::size_t>(count))));
}

} // namespace telka::srzb::detail

namespace telka {
template <srzb::detail::array_element T, int N, class Structure>
srzb::writer& operator&(srzb::writer& sink, n_array<T, N, Structure> const& array) {
  srzb::detail::write_array<T, N, Structure>(sink, array.data(), array.extents());
  return sink;
}

template <class T, int N, class Structure>
  requires srzb::detail::array_element<std::remove_const_t<T>>
srzb::writer& operator&(srzb::writer& sink, n_array_view<T, N, Structure> const& view) {
  srzb::detail::write_array<std::remove_const_t<T>, N, Structure>(sink, view.data(), view.extents());
  return sink;
}

// Owning arrays reuse their buffer when its capacity suffices.
template <srzb::detail::array_element T, int N>
srzb::reader& operator&(srzb::reader& source, n_array<T, N>& array) {
  srzb::detail::read_array(source, array);
  return source;
}

// Constant views read into a new owning array kept alive by the reader's context.
template <srzb::detail::array_element T, int N>
srzb::reader& operator&(srzb::reader& source, n_array_view<T const, N>& view) {
  auto owner = std::make_shared<n_array<T, N>>();
  srzb::detail::read_array(source, *owner);
  view = n_array_view<T const, N>(owner->data(), owner->extents());
  source.context().store(std::any(std::shared_ptr<n_array<T, N> const>(std::move(owner))));
  return source;
}

} // namespace telka
