#include "serialization/binary/vclass_archiver_registry.hpp"

#include <fmt/core.h>

#include "base/system/panic.hpp"
#include "serialization/binary/vclass_archiver_directory.hpp"

namespace telka::srzb {

namespace {
// Created on first use and never destroyed, so that archivers stay usable
// until the process ends, whatever the order of static destruction.
vclass_archiver_directory& directory() {
  static auto* instance = new vclass_archiver_directory;
  return *instance;
}
} // namespace

void vclass_archiver_registry::register_archiver_impl(std::type_index base,
                                                      std::unique_ptr<vclass_archiver const>&& archiver) {
  directory().add_archiver(base, std::move(archiver));
}

vclass_archiver const& vclass_archiver_registry::lookup_archiver_impl(std::type_index base, void const* object) {
  auto const* archiver = directory().lookup_archiver(base, object);
  if (archiver == nullptr) TELKA_PANIC(fmt::format("no archiver found for {}", base.name()));
  return *archiver;
}

vclass_archiver const& vclass_archiver_registry::lookup_archiver_impl(std::type_index base, unsigned long long id) {
  auto const* archiver = directory().lookup_archiver(base, id);
  if (archiver == nullptr) TELKA_PANIC(fmt::format("no archiver found for {}:{}", base.name(), id));
  return *archiver;
}

} // namespace telka::srzb
