/*
 * Checks that a header is read as a two-byte version followed by an eight-byte body length, and
 * that a framed response starts with both.
 */
#include <cstring>

#include <gtest/gtest.h>

#include "computation_server/service/framing.hpp"

namespace telka::csvs {
namespace {

TEST(framing, header_fields) {
  std::array<std::byte, header_size> bytes{};
  std::uint16_t version = 2;
  std::uint64_t length = 0x0102030405060708;
  std::memcpy(bytes.data(), &version, 2);
  std::memcpy(bytes.data() + 2, &length, 8);
  auto header = read_header(bytes);
  EXPECT_EQ(2, header.version);
  EXPECT_EQ(length, header.body_length);
}

TEST(framing, framed_response_length_is_the_bytes_after_the_header) {
  std::vector<std::byte> buffer(1000);
  frame_response(buffer, csvpv1::error_response{"abc"});
  // Version 1, then length 12: one kind byte, an eight-byte string length of 3 and three
  // characters, so 22 bytes with the header.
  std::vector<int> expected = {1, 0, 12, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 'a', 'b', 'c'};
  ASSERT_EQ(expected.size(), buffer.size());
  for (std::size_t k = 0; k < expected.size(); ++k) EXPECT_EQ(expected[k], static_cast<int>(buffer[k])) << k;
}

} // namespace
} // namespace telka::csvs
