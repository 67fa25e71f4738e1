/*
 * Pins the byte layout of values other than arrays: little-endian scalars, strings and sequences
 * behind a 64-bit count, variants as an index byte and the active alternative, and records as
 * their fields without padding. Most tests encode a value, compare the bytes or their number, and
 * read them back through a buffer_reader. Only the record pointer needs a context, which owns the
 * object it is read into.
 */
#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "serialization/binary/buffer_reader.hpp"
#include "serialization/binary/counting_writer.hpp"
#include "serialization/binary/pointer_codec.hpp"
#include "serialization/binary/string_codec.hpp"
#include "serialization/binary/variant_codec.hpp"
#include "serialization/binary/write_buffer.hpp"

namespace telka::srzb::test {

struct point {
  double x = 0;
  long y = 0;
  bool flag = false;
};

struct holder {
  point const* inner = nullptr;
  std::uint16_t tag = 0;
};

} // namespace telka::srzb::test

namespace telka::srzb {
// A specialisation must stand in a namespace enclosing the template and before its first use, so
// the test namespace is closed here and reopened below.
template <> inline constexpr bool is_aggregate_record<test::point> = true;
template <> inline constexpr bool is_aggregate_record<test::holder> = true;
} // namespace telka::srzb

namespace telka::srzb::test {
namespace {

std::vector<std::byte> bytes_of(std::initializer_list<int> values) {
  std::vector<std::byte> result;
  for (int x : values) result.push_back(static_cast<std::byte>(x));
  return result;
}

template <class T>
std::vector<std::byte> encoded(T const& value) {
  std::vector<std::byte> bytes;
  write_buffer(bytes, value);
  return bytes;
}

TEST(generic_codec, scalars_are_little_endian) {
  EXPECT_EQ(bytes_of({0x34, 0x12}), encoded(std::uint16_t{0x1234}));
  // A long takes 8 bytes in two's complement, so -1 is 0xff throughout.
  EXPECT_EQ(bytes_of({0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}), encoded(-1L));
  EXPECT_EQ(bytes_of({0, 0, 0, 0, 0, 0, 0xf0, 0x3f}), encoded(1.0));
  EXPECT_EQ(bytes_of({1}), encoded(true));
  EXPECT_EQ(bytes_of({0}), encoded(false));
}

TEST(generic_codec, booleans_read_nonzero_as_true) {
  for (int byte : {0, 1, 2, 0x80, 0xff}) {
    auto bytes = bytes_of({byte});
    buffer_reader source(bytes, nullptr);
    // Starts as the opposite of the expected result, so a read that stored nothing would fail.
    bool value = byte == 0;
    source & value;
    EXPECT_EQ(byte != 0, value) << byte;
  }
}

TEST(generic_codec, strings_and_byte_strings) {
  EXPECT_EQ(bytes_of({2, 0, 0, 0, 0, 0, 0, 0, 'h', 'i'}), encoded(std::string("hi")));
  std::vector<std::byte> blob = bytes_of({9, 0, 7});
  auto bytes = encoded(blob);
  EXPECT_EQ(bytes_of({3, 0, 0, 0, 0, 0, 0, 0, 9, 0, 7}), bytes);
  buffer_reader source(bytes, nullptr);
  // Longer than the input and filled with ones, so equality shows that the read both shrinks and
  // overwrites the target.
  std::vector<std::byte> back(10, std::byte{1});
  source & back;
  EXPECT_EQ(blob, back);
}

TEST(generic_codec, byte_string_longer_than_the_input_fails_before_allocating) {
  // The top byte of the count is 0x10, which claims 2^60 bytes while only 2 follow.
  auto bytes = bytes_of({0, 0, 0, 0, 0, 0, 0, 0x10, 1, 2});
  buffer_reader source(bytes, nullptr);
  std::vector<std::byte> target;
  EXPECT_THROW(source & target, serialization_error);
  EXPECT_EQ(0u, target.capacity());
}

TEST(generic_codec, variants) {
  using two = std::variant<std::uint8_t, double>;
  EXPECT_EQ(bytes_of({1, 0, 0, 0, 0, 0, 0, 0xf0, 0x3f}), encoded(two(1.0)));
  auto bytes = bytes_of({0, 42});
  buffer_reader source(bytes, nullptr);
  // Holds the double at first, so the read has to switch the active alternative.
  two value = 3.0;
  source & value;
  ASSERT_EQ(0u, value.index());
  EXPECT_EQ(42, std::get<0>(value));

  // Index 2 is one past the last of the two alternatives.
  auto bad = bytes_of({2, 0});
  buffer_reader bad_source(bad, nullptr);
  EXPECT_THROW(bad_source & value, serialization_error);
}

TEST(generic_codec, sequences_of_variants) {
  using two = std::variant<std::uint8_t, std::uint16_t>;
  std::vector<two> values = {two(std::uint8_t{5}), two(std::uint16_t{0x0102})};
  auto bytes = encoded(values);
  // The elements differ in length: after the 8-byte count come 0, 5 for the first and 1, 2, 1 for
  // the second, 13 bytes in all.
  EXPECT_EQ(bytes_of({2, 0, 0, 0, 0, 0, 0, 0, 0, 5, 1, 2, 1}), bytes);
  buffer_reader source(bytes, nullptr);
  std::vector<two> back;
  source & back;
  EXPECT_EQ(values, back);

  // More elements than bytes left: each takes at least its index byte.
  auto claimed = bytes_of({0, 0, 0, 0, 0, 0, 0, 0x10, 0, 5});
  buffer_reader claimed_source(claimed, nullptr);
  EXPECT_THROW(claimed_source & back, serialization_error);
}

TEST(generic_codec, aggregates_are_their_fields_in_order) {
  point p{2.0, -3, true};
  auto bytes = encoded(p);
  // 8 + 8 + 1 bytes; copying the struct whole would also include its tail padding.
  ASSERT_EQ(17u, bytes.size());
  buffer_reader source(bytes, nullptr);
  point back;
  source & back;
  EXPECT_EQ(2.0, back.x);
  EXPECT_EQ(-3, back.y);
  EXPECT_TRUE(back.flag);
}

TEST(generic_codec, record_pointers_are_written_in_place_and_read_into_the_context) {
  point inner{0.5, 7, false};
  holder h{&inner, 0xbeef};
  auto bytes = encoded(h);
  // The 17 bytes of the point stand where the pointer is, followed by the 2 bytes of the tag; no
  // address is written.
  EXPECT_EQ(17u + 2u, bytes.size());
  context objects;
  buffer_reader source(bytes, &objects);
  holder back;
  source & back;
  ASSERT_NE(nullptr, back.inner);
  // The pointer must lead to a new object, which the context keeps alive for the checks below.
  EXPECT_NE(&inner, back.inner);
  EXPECT_EQ(7, back.inner->y);
  EXPECT_EQ(0xbeef, back.tag);
}

} // namespace
} // namespace telka::srzb::test
