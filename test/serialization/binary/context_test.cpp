#include <any>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include <gtest/gtest.h>

#include "serialization/binary/context.hpp"

// Plain allocations of this program can be made to fail on demand, to see
// what a context does when it cannot take one more object. The replacement
// pair is malloc and free, which the compiler cannot see through once it
// inlines the operators into new and delete expressions.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
std::atomic<bool> fail_allocations{false};
}

void* operator new(std::size_t size) {
  if (fail_allocations.load()) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace telka::srzb {
namespace {

TEST(context, keeps_every_stored_object_until_it_is_destroyed) {
  std::vector<std::weak_ptr<int>> watched;
  {
    context objects;
    for (int k = 0; k < 3; ++k) {
      auto value = std::make_shared<int>(k);
      watched.push_back(value);
      objects.store(std::any(std::move(value)));
    }
    for (auto const& w : watched) EXPECT_FALSE(w.expired());
  }
  for (auto const& w : watched) EXPECT_TRUE(w.expired());
}

// A store that fails for want of memory must not release what the context
// already holds: views decoded earlier still point into those objects.
TEST(context, failed_store_keeps_the_objects_already_held) {
  context objects;
  std::vector<std::weak_ptr<int>> watched;
  for (int k = 0; k < 3; ++k) {
    auto value = std::make_shared<int>(k);
    watched.push_back(value);
    objects.store(std::any(std::move(value)));
  }
  std::any another(std::make_shared<int>(3));
  fail_allocations = true;
  bool failed = false;
  try {
    objects.store(std::move(another));
  } catch (std::bad_alloc const&) {
    failed = true;
  }
  fail_allocations = false;
  EXPECT_TRUE(failed);
  for (auto const& w : watched) EXPECT_FALSE(w.expired());
}

TEST(context, a_long_list_is_destroyed_without_deep_recursion) {
  auto objects = std::make_unique<context>();
  for (int k = 0; k < 1000000; ++k) objects->store(std::any(k));
  objects.reset();
}

} // namespace
} // namespace telka::srzb
