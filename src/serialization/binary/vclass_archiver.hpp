#pragma once

#include "serialization/binary/reader.hpp"
#include "serialization/binary/writer.hpp"

namespace telka::srzb {

// Archiver of one concrete class of an archivable hierarchy. Object addresses
// point at the hierarchy's base.
class vclass_archiver {
public:
  virtual ~vclass_archiver() = default;
  virtual unsigned long long id() const = 0;
  virtual bool is_instance_of(void const* object) const = 0;
  virtual void write(writer& sink, void const* object) const = 0;
  // A new object, owned by the reader's context.
  virtual void const* read(reader& source) const = 0;
};

} // namespace telka::srzb
