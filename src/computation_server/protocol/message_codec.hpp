#pragma once

#include "computation_server/protocol/request.hpp"
#include "computation_server/protocol/response.hpp"
#include "serialization/binary/reader.hpp"
#include "serialization/binary/writer.hpp"

namespace telka::csvpv1 {

// The kind byte, then the fields of that kind. A kind above 7, a warm-start
// index above 1 or input that ends early throws srzb::serialization_error;
// bytes after the last field are left unread.
void read_request(srzb::reader& source, request& message);

// The kind byte, then the fields of the held alternative. The same writes
// serve the counting pass and the real one.
void write_response(srzb::writer& sink, response const& message);

} // namespace telka::csvpv1
