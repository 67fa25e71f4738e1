/*
 * Reads and writes whole messages through the operators of the included codecs, so that callers
 * need only the two functions declared in the header.
 */
#include "computation_server/protocol/message_codec.hpp"

#include "serialization/binary/n_array_codec.hpp"
#include "serialization/binary/sparse_matrix_codec.hpp"
#include "serialization/binary/string_codec.hpp"
#include "serialization/binary/variant_codec.hpp"

namespace telka::csvpv1 {

void read_request(srzb::reader& source, request& message) { source & message; }

void write_response(srzb::writer& sink, response const& message) { sink & message; }

} // namespace telka::csvpv1
