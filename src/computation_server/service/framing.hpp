#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "computation_server/protocol/response.hpp"

namespace telka::csvs {

// Every message in both directions: a 10-byte header (u16 version, u64 body
// length, little-endian), then the body.
inline constexpr std::size_t header_size = 10;
inline constexpr std::uint16_t protocol_version = 1;

struct message_header {
  std::uint16_t version = 0;
  std::uint64_t body_length = 0;
};

message_header read_header(std::array<std::byte, header_size> const& bytes);

// Makes the buffer hold exactly the framed response: header, kind byte and
// fields, sized by a counting pass first.
void frame_response(std::vector<std::byte>& buffer, csvpv1::response const& response);

} // namespace telka::csvs
