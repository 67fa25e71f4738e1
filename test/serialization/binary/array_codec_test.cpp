/*
 * Pins the byte layout of arrays: one 64-bit extent per dimension, then the elements column by
 * column with nothing in between. The tests encode through write_buffer and compare with bytes
 * built by hex or u64s, or skip the extents with doubles_after and look at the elements alone.
 * Decoding uses a buffer_reader over the same bytes, with a null context except where a view needs
 * an owner for its elements. Malformed counts must end in serialization_error before the target
 * gets a buffer.
 */
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "base/system/panic.hpp"
#include "serialization/binary/buffer_reader.hpp"
#include "serialization/binary/context.hpp"
#include "serialization/binary/n_array_codec.hpp"
#include "serialization/binary/write_buffer.hpp"

namespace telka::srzb {
namespace {

// Digits must come in complete pairs, because the cursor moves two characters for each byte:
// "f03f" gives 0xf0, then 0x3f. Spaces may only stand between pairs.
std::vector<std::byte> hex(char const* text) {
  std::vector<std::byte> bytes;
  for (char const* p = text; *p != '\0';) {
    if (*p == ' ') {
      ++p;
      continue;
    }
    unsigned value = 0;
    std::sscanf(p, "%2x", &value);
    bytes.push_back(static_cast<std::byte>(value));
    p += 2;
  }
  return bytes;
}

template <class T>
std::vector<std::byte> encoded(T const& value) {
  std::vector<std::byte> bytes;
  write_buffer(bytes, value);
  return bytes;
}

// The offset skips the extents, 8 bytes per dimension, and must not exceed the size or the
// unsigned subtraction wraps. A 2 by 3 matrix has 64 bytes, so offset 16 leaves 48 bytes, or 6
// values.
std::vector<double> doubles_after(std::vector<std::byte> const& bytes, std::size_t offset) {
  std::vector<double> values((bytes.size() - offset) / 8);
  std::memcpy(values.data(), bytes.data() + offset, values.size() * 8);
  return values;
}

// Copies the integers in the byte order of the host, so the result matches the encoding where the
// host is little-endian.
std::vector<std::byte> u64s(std::initializer_list<std::uint64_t> values) {
  std::vector<std::byte> bytes(values.size() * 8);
  std::memcpy(bytes.data(), std::data(values), bytes.size());
  return bytes;
}

TEST(array_codec, vector_of_one_and_two) {
  EXPECT_EQ(hex("0200000000000000 000000000000f03f 0000000000000040"), encoded(n_array<double, 1>{1.0, 2.0}));
}

TEST(array_codec, empty_shapes) {
  // A vector of bytes built from a size alone is all zeros, so these expect one and two zero
  // extents and no elements.
  EXPECT_EQ(std::vector<std::byte>(8), encoded(n_array<double, 1>{}));
  EXPECT_EQ(std::vector<std::byte>(16), encoded(n_array<double, 2>{}));
  // An empty matrix keeps its shape: the 5 is written although no element follows, and must come
  // back.
  auto bytes = encoded(n_array<double, 2>(0, 5));
  EXPECT_EQ(u64s({0, 5}), bytes);
  buffer_reader source(bytes, nullptr);
  n_array<double, 2> back;
  source & back;
  EXPECT_EQ(0, back.extent(0));
  EXPECT_EQ(5, back.extent(1));
  EXPECT_EQ(0u, source.remaining());
}

TEST(array_codec, matrix_column_by_column) {
  n_array<double, 2> a(2, 3);
  for (long j = 0; j < 3; ++j) {
    // Each element is its storage index plus one, 1 + i + 2j, so column order gives 1 to 6 while
    // row order would give 1, 3, 5, 2, 4, 6.
    a(0, j) = 1.0 + 2.0 * j;
    a(1, j) = 2.0 + 2.0 * j;
  }
  auto bytes = encoded(a);
  EXPECT_EQ(u64s({2, 3}), std::vector<std::byte>(bytes.begin(), bytes.begin() + 16));
  EXPECT_EQ((std::vector<double>{1, 2, 3, 4, 5, 6}), doubles_after(bytes, 16));
}

TEST(array_codec, symmetric_matrix_sends_the_mirrored_lower_triangle) {
  n_array<double, 2, linb::symmetric_structure> s(shape<2>{2, 2});
  // NaN compares unequal even to itself, so the comparison of the elements fails if this slot
  // reaches the output.
  double nan = std::numeric_limits<double>::quiet_NaN();
  s.data()[0] = 1.5;  // a
  s.data()[1] = -2.0; // b
  s.data()[2] = nan;  // upper: never sent
  s.data()[3] = 4.0;  // c
  auto bytes = encoded(s);
  EXPECT_EQ(u64s({2, 2}), std::vector<std::byte>(bytes.begin(), bytes.begin() + 16));
  EXPECT_EQ((std::vector<double>{1.5, -2.0, -2.0, 4.0}), doubles_after(bytes, 16));
  // A view writes the same bytes as its owner.
  EXPECT_EQ(bytes, encoded(s.cview()));
}

TEST(array_codec, large_symmetric_matrix_is_mirrored_everywhere) {
  long n = 150;
  n_array<double, 2, linb::symmetric_structure> s(shape<2>{n, n});
  for (long j = 0; j < n; ++j) {
    // The value names its own position, since j stays below 1000: row 2, column 1 holds 2001, and
    // the encoding must show 2001 at (1, 2) as well.
    for (long i = 0; i < n; ++i) s.data()[i + j * n] = i >= j ? 1000.0 * i + j : std::nan("");
  }
  auto values = doubles_after(encoded(s), 16);
  ASSERT_EQ(static_cast<std::size_t>(n * n), values.size());
  for (long j = 0; j < n; ++j) {
    for (long i = 0; i < n; ++i) {
      ASSERT_EQ(1000.0 * std::max(i, j) + std::min(i, j), values[i + j * n]) << i << ", " << j;
    }
  }
}

TEST(array_codec, three_dimensional_round_trip) {
  n_array<double, 3> a(shape<3>{2, 3, 4});
  // The first index runs fastest, so (1, 2, 3) is element 1 + 2 * (2 + 3 * 3) = 23 and holds 11.5.
  for (long k = 0; k < a.size(); ++k) a[k] = 0.5 * static_cast<double>(k);
  auto bytes = encoded(a);
  EXPECT_EQ(u64s({2, 3, 4}), std::vector<std::byte>(bytes.begin(), bytes.begin() + 24));
  buffer_reader source(bytes, nullptr);
  n_array<double, 3> back;
  source & back;
  ASSERT_EQ(a.extents(), back.extents());
  EXPECT_EQ(a(1, 2, 3), back(1, 2, 3));
  EXPECT_EQ(11.5, back(1, 2, 3)); // storage index 23
}

TEST(array_codec, integer_vectors_round_trip) {
  n_array<long, 1> indices{-1, 0, 1L << 40};
  n_array<signed char, 1> signs{-1, 1, 0};
  std::vector<std::byte> bytes;
  // The counting pass gives the exact size, so the buffer is resized before the writer is set on
  // it.
  counting_writer counter;
  counter & indices & signs;
  // Each vector carries its own 8-byte count, and the 3 one-byte elements are not padded, for a
  // total of 43.
  EXPECT_EQ(8u + 24u + 8u + 3u, counter.count());
  bytes.resize(counter.count());
  buffer_writer sink(bytes);
  sink & indices & signs;
  buffer_reader source(bytes, nullptr);
  n_array<long, 1> indices_back;
  n_array<signed char, 1> signs_back;
  source & indices_back & signs_back;
  EXPECT_EQ((std::vector<long>(indices.begin(), indices.end())),
            (std::vector<long>(indices_back.begin(), indices_back.end())));
  EXPECT_EQ((std::vector<signed char>(signs.begin(), signs.end())),
            (std::vector<signed char>(signs_back.begin(), signs_back.end())));
}

TEST(array_codec, reading_keeps_a_buffer_that_is_large_enough) {
  // The target has room for 5 elements and receives 3, so the same address and capacity show that
  // the old buffer was reused while the size shrank.
  n_array<double, 1> target(5);
  double* buffer = target.data();
  auto bytes = encoded(n_array<double, 1>{7.0, 8.0, 9.0});
  buffer_reader source(bytes, nullptr);
  source & target;
  EXPECT_EQ(buffer, target.data());
  EXPECT_EQ(5, target.capacity());
  EXPECT_EQ(3, target.size());
  EXPECT_EQ(9.0, target[2]);
}

TEST(array_codec, short_input_throws_and_moves_nothing) {
  auto bytes = encoded(n_array<double, 1>{1.0, 2.0});
  // Cuts 24 bytes to 23: the count of 2 is still readable, but its elements need 16 bytes and 15
  // are left.
  bytes.pop_back();
  buffer_reader source(bytes, nullptr);
  n_array<double, 1> target;
  EXPECT_THROW(source & target, serialization_error);
  // The count was read; the failed read of the elements consumed nothing.
  EXPECT_EQ(16u - 1u, source.remaining());
}

// Counts and extents the input cannot back fail before any allocation.
TEST(array_codec, unbacked_counts_and_extents_fail) {
  struct row {
    char const* name;
    std::vector<std::byte> bytes;
    int rank;
  };
  // Several rows are chosen so that unchecked 64-bit arithmetic would wrap to a harmless value.
  // 2^32 * 2^32 is 2^64, which becomes 0 and would look like an empty matrix; 2^31 * 2^30 is 2^61
  // elements, whose size of 2^64 bytes also becomes 0. The row with zero rows shows that an extent
  // of 2^63 is refused even when the product is zero.
  std::vector<row> rows = {
      {"vector of 2^60", u64s({1ULL << 60, 0}), 1},
      {"vector one element longer than the input", u64s({3, 0, 0}), 1},
      {"matrix whose extent product overflows", u64s({1ULL << 32, 1ULL << 32, 0}), 2},
      {"matrix whose byte size overflows", u64s({1ULL << 31, 1ULL << 30, 0}), 2},
      {"extent above the signed range", u64s({1ULL << 63, 1}), 2},
      {"zero rows but an extent above the signed range", u64s({0, 1ULL << 63}), 2},
      {"3-D array of 2^21 cubed", u64s({1ULL << 21, 1ULL << 21, 1ULL << 21}), 3},
  };
  for (auto const& r : rows) {
    buffer_reader source(r.bytes, nullptr);
    // The targets are fresh for each row, so a null data pointer afterwards means the failed read
    // allocated nothing for them.
    n_array<double, 1> v1;
    n_array<double, 2> v2;
    n_array<double, 3> v3;
    if (r.rank == 1) {
      EXPECT_THROW(source & v1, serialization_error) << r.name;
    } else if (r.rank == 2) {
      EXPECT_THROW(source & v2, serialization_error) << r.name;
    } else {
      EXPECT_THROW(source & v3, serialization_error) << r.name;
    }
    EXPECT_EQ(nullptr, v1.data());
    EXPECT_EQ(nullptr, v2.data());
    EXPECT_EQ(nullptr, v3.data());
  }
  // A zero extent makes the product zero, whatever the others are.
  auto empty = u64s({0, 1ULL << 40});
  buffer_reader source(empty, nullptr);
  n_array<double, 2> m;
  source & m;
  EXPECT_EQ(0, m.size());
  EXPECT_EQ(1L << 40, m.extent(1));
}

TEST(array_codec, views_live_in_the_context) {
  auto bytes = encoded(n_array<double, 1>{3.0, 4.0});
  n_array_view<double const, 1> view;
  {
    // The context owns the elements the view points to, so the view is only used inside this
    // block, although the variable itself lives longer.
    context objects;
    buffer_reader source(bytes, &objects);
    source & view;
    EXPECT_EQ(2, view.size());
    EXPECT_EQ(4.0, view[1]);
    EXPECT_EQ(0u, source.remaining());
  }
}

TEST(array_codec, view_without_context_consumes_its_bytes_then_fails) {
  auto bytes = encoded(n_array<double, 1>{3.0, 4.0});
  buffer_reader source(bytes, nullptr);
  n_array_view<double const, 1> view;
  // Must be in place before the read, so that the panic can be caught below as a panic_error.
  bassy::panic_recovery_scope scope;
  try {
    source & view;
    FAIL() << "no failure";
  } catch (bassy::panic_error const& e) {
    EXPECT_STREQ("no attached context", e.what());
  }
  // The count and both elements are consumed before the lack of a context is reported.
  EXPECT_EQ(0u, source.remaining());
}

TEST(array_codec, write_buffer_leaves_exactly_the_encoding) {
  // Starts longer than the result and filled with another value, so stale bytes or a size left at
  // 100 would show.
  std::vector<std::byte> bytes(100, std::byte{0xaa});
  write_buffer(bytes, n_array<double, 1>{1.0});
  EXPECT_EQ(16u, bytes.size());
  // 0x3ff0000000000000 is the bit pattern of 1.0.
  EXPECT_EQ(u64s({1, 0x3ff0000000000000}), bytes);
}

} // namespace
} // namespace telka::srzb
