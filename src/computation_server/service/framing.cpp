/*
 * Decodes message headers and builds framed responses in memory, encoding each response twice.
 */
#include "computation_server/service/framing.hpp"

#include "computation_server/protocol/message_codec.hpp"
#include "serialization/binary/buffer_reader.hpp"
#include "serialization/binary/buffer_writer.hpp"
#include "serialization/binary/counting_writer.hpp"
#include "serialization/binary/scalar_codec.hpp"

namespace telka::csvs {

message_header read_header(std::array<std::byte, header_size> const& bytes) {
  srzb::buffer_reader source(bytes, nullptr);
  message_header header;
  source & header.version & header.body_length;
  return header;
}

void frame_response(std::vector<std::byte>& buffer, csvpv1::response const& response) {
  // The length precedes the body on the wire, so a first pass has to count it.
  srzb::counting_writer counter;
  csvpv1::write_response(counter, response);
  std::uint64_t body_length = counter.count();
  // A body of 25 bytes gives a buffer of 35; the second pass must write exactly what was counted.
  buffer.resize(header_size + body_length);
  srzb::buffer_writer sink(buffer);
  sink & protocol_version & body_length;
  csvpv1::write_response(sink, response);
}

} // namespace telka::csvs
