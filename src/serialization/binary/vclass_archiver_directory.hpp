#pragma once

#include <map>
#include <memory>
#include <typeindex>
#include <utility>

#include "serialization/binary/vclass_archiver.hpp"

namespace telka::srzb {

// Archivers by (base type, class id), ordered by base and then by id.
class vclass_archiver_directory {
public:
  void add_archiver(std::type_index base, std::unique_ptr<vclass_archiver const>&& archiver);
  // The first archiver of the base, in ascending id, that accepts the object; null if none.
  vclass_archiver const* lookup_archiver(std::type_index base, void const* object) const;
  // The archiver registered under exactly (base, id); null if none.
  vclass_archiver const* lookup_archiver(std::type_index base, unsigned long long id) const;

private:
  std::map<std::pair<std::type_index, unsigned long long>, std::unique_ptr<vclass_archiver const>> archivers_;
};

} // namespace telka::srzb
