#pragma once

#include <memory>
#include <typeindex>

#include "serialization/binary/vclass_archiver_impl.hpp"

namespace telka::srzb {

// The process-wide directory of archivers, filled by static initialisers of
// the concrete classes' source files and only read afterwards.
class vclass_archiver_registry {
public:
  static void register_archiver_impl(std::type_index base, std::unique_ptr<vclass_archiver const>&& archiver);
  // Never null: a missing archiver is a panic naming the base.
  static vclass_archiver const& lookup_archiver_impl(std::type_index base, void const* object);
  static vclass_archiver const& lookup_archiver_impl(std::type_index base, unsigned long long id);
};

// Registers Concrete under Base with the given class id. Used as the
// initialiser of a namespace-scope constant in Concrete's source file:
//   bool const registered = srzb::register_vclass_archiver<base, concrete>(0x...);
template <class Base, class Concrete>
bool register_vclass_archiver(unsigned long long id) {
  std::unique_ptr<vclass_archiver const> archiver = std::make_unique<vclass_archiver_impl<Base, Concrete>>(id);
  vclass_archiver_registry::register_archiver_impl(std::type_index(typeid(Base)), std::move(archiver));
  return true;
}

} // namespace telka::srzb
