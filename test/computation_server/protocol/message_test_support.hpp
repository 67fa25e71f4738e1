/*
 * Builds arrays filled with consecutive numbers, checks arrays against the same numbering, and
 * turns responses into bytes and bytes into requests. A test names an array by its shape and first
 * value alone, since the builders and the expect functions count through the elements in the same
 * storage order. Encoding and decoding go through the codec's own write_response and read_request,
 * on memory buffers.
 */
#pragma once

#include <cstddef>
#include <vector>

#include <gtest/gtest.h>

#include "computation_server/protocol/message_codec.hpp"
#include "serialization/binary/buffer_reader.hpp"
#include "serialization/binary/buffer_writer.hpp"
#include "serialization/binary/counting_writer.hpp"

namespace telka::csvpv1::test {

// Matrix m(r, c, s) holds s + i + j r at (i, j); vector v(n, s) holds s + i.
inline n_array<double, 2> m(long rows, long columns, double start) {
  n_array<double, 2> a(rows, columns);
  // The flat index runs down the columns: in m(2, 3, 20), element (1, 2) is k = 1 + 2 * 2 = 5 and
  // holds 25.
  for (long k = 0; k < a.size(); ++k) a[k] = start + static_cast<double>(k);
  return a;
}

inline n_array<double, 1> v(long n, double start) {
  n_array<double, 1> a(n);
  for (long k = 0; k < n; ++k) a[k] = start + static_cast<double>(k);
  return a;
}

inline n_array<long, 1> idx(std::initializer_list<long> values) { return n_array<long, 1>(values); }

// The lower triangle of m(n, n, s); the upper triangle holds NaN, which the
// encoding must never send.
inline n_array<double, 2, linb::symmetric_structure> symmetric(long n, double start) {
  n_array<double, 2, linb::symmetric_structure> a(shape<2>{n, n});
  for (long j = 0; j < n; ++j) {
    for (long i = 0; i < n; ++i) a.data()[i + j * n] = i >= j ? start + static_cast<double>(i + j * n) : std::nan("");
  }
  return a;
}

inline void expect_matrix(n_array<double, 2> const& a, long rows, long columns, double start) {
  // A wrong extent returns from this helper before the elements are walked, but the calling test
  // continues.
  ASSERT_EQ(rows, a.extent(0));
  ASSERT_EQ(columns, a.extent(1));
  for (long k = 0; k < a.size(); ++k) EXPECT_EQ(start + static_cast<double>(k), a[k]) << "element " << k;
}

inline void expect_vector(n_array<double, 1> const& a, long n, double start) {
  ASSERT_EQ(n, a.extent(0));
  for (long k = 0; k < n; ++k) EXPECT_EQ(start + static_cast<double>(k), a[k]) << "element " << k;
}

inline std::vector<std::byte> bytes_of(std::initializer_list<int> values) {
  std::vector<std::byte> result;
  for (int x : values) result.push_back(static_cast<std::byte>(x));
  return result;
}

inline std::vector<std::byte> encode(response const& message) {
  // The first pass only counts, because the buffer must have its full size before the second pass
  // writes into it; nothing remaining means both passes agreed on the length.
  srzb::counting_writer counter;
  write_response(counter, message);
  std::vector<std::byte> body(counter.count());
  srzb::buffer_writer sink(body);
  write_response(sink, message);
  EXPECT_EQ(0u, sink.remaining());
  return body;
}

inline request decode(std::vector<std::byte> const& body) {
  srzb::buffer_reader source(body, nullptr);
  request message;
  read_request(source, message);
  return message;
}

} // namespace telka::csvpv1::test
