/*
 * Keeps archivers in an ordered map where those of one base are adjacent. Lookup by object scans
 * that run; lookup by id is a single find.
 */
#include "serialization/binary/vclass_archiver_directory.hpp"

#include "base/system/panic.hpp"

namespace telka::srzb {

void vclass_archiver_directory::add_archiver(std::type_index base, std::unique_ptr<vclass_archiver const>&& archiver) {
  // Built before the move below, which leaves archiver null.
  auto key = std::make_pair(base, archiver->id());
  if (archivers_.contains(key)) TELKA_PANIC("failed to add archiver");
  archivers_.emplace(key, std::move(archiver));
}

vclass_archiver const* vclass_archiver_directory::lookup_archiver(std::type_index base, void const* object) const {
  // 0 is the smallest id, so lower_bound lands on the base's first entry, if it has one.
  for (auto it = archivers_.lower_bound(std::make_pair(base, 0ULL)); it != archivers_.end() && it->first.first == base;
       ++it) {
    if (it->second->is_instance_of(object)) return it->second.get();
  }
  return nullptr;
}

vclass_archiver const* vclass_archiver_directory::lookup_archiver(std::type_index base, unsigned long long id) const {
  auto it = archivers_.find(std::make_pair(base, id));
  return it == archivers_.end() ? nullptr : it->second.get();
}

} // namespace telka::srzb
