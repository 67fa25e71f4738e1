#pragma once

#include <cstddef>
#include <vector>

#include "serialization/binary/buffer_writer.hpp"
#include "serialization/binary/counting_writer.hpp"

namespace telka::srzb {

// Encodes the record into bytes so that they hold exactly its encoding: a
// counting pass sizes the vector, a second pass writes into it.
template <class Record>
void write_buffer(std::vector<std::byte>& bytes, Record const& record) {
  counting_writer counter;
  counter & record;
  bytes.resize(counter.count());
  buffer_writer sink(bytes);
  sink & record;
}

} // namespace telka::srzb
