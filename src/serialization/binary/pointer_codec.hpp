#pragma once

#include <any>
#include <memory>
#include <type_traits>
#include <typeindex>

#include "serialization/binary/aggregate_codec.hpp"
#include "serialization/binary/context.hpp"
#include "serialization/binary/scalar_codec.hpp"
#include "serialization/binary/serializable_tag.hpp"
#include "serialization/binary/vclass_archiver_registry.hpp"

namespace telka::srzb {

// Polymorphic pointers to an archivable base: the u64 class id of the
// object's archiver, then the object.
template <class Base>
  requires std::is_base_of_v<serializable_tag, Base>
writer& operator&(writer& sink, Base const* const& object) {
  auto const& archiver = vclass_archiver_registry::lookup_archiver_impl(std::type_index(typeid(Base)), object);
  sink & static_cast<std::uint64_t>(archiver.id());
  archiver.write(sink, object);
  return sink;
}

template <class Base>
  requires std::is_base_of_v<serializable_tag, Base>
reader& operator&(reader& source, Base const*& object) {
  std::uint64_t id = 0;
  source & id;
  auto const& archiver = vclass_archiver_registry::lookup_archiver_impl(std::type_index(typeid(Base)), id);
  object = static_cast<Base const*>(archiver.read(source));
  return source;
}

// Const pointers to plain records (never null): the record in place. Reading
// creates the record, owned by the reader's context.
template <class Record>
  requires is_aggregate_record<Record>
writer& operator&(writer& sink, Record const* const& record) {
  return sink & *record;
}

template <class Record>
  requires is_aggregate_record<Record>
reader& operator&(reader& source, Record const*& record) {
  auto created = std::make_shared<Record>();
  source & *created;
  record = created.get();
  source.context().store(std::any(std::shared_ptr<Record const>(std::move(created))));
  return source;
}

} // namespace telka::srzb
