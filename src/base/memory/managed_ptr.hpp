#pragma once

#include <cstddef>
#include <memory_resource>
#include <new>
#include <type_traits>
#include <utility>

namespace telka::memmg {

// Creates or destroys one object of a concrete class. With create true it
// allocates storage for a new object from the resource, moves the object at
// storage there and returns the new storage; with create false it destroys
// the object at storage, returns the storage to the resource and returns null.
using manager_t = void* (*)(void* storage, std::pmr::memory_resource* resource, bool create);

namespace detail {
template <class U>
void* manage(void* storage, std::pmr::memory_resource* resource, bool create) {
  auto* object = static_cast<U*>(storage);
  if (create) {
    void* fresh = resource->allocate(sizeof(U), alignof(U));
    try {
      ::new (fresh) U(std::move(*object));
    } catch (...) {
      resource->deallocate(fresh, sizeof(U), alignof(U));
      throw;
    }
    return fresh;
  }
  object->~U();
  resource->deallocate(storage, sizeof(U), alignof(U));
  return nullptr;
}
} // namespace detail

// Owner of one object of a class derived from T, allocated from a memory
// resource fixed at construction. Moving between owners on equal resources
// hands the object over; otherwise the object is moved into the
// destination's resource and the source's copy is destroyed.
template <class T>
class managed_ptr {
public:
  managed_ptr() noexcept : managed_ptr(std::pmr::get_default_resource()) {}
  explicit managed_ptr(std::pmr::memory_resource* resource) noexcept : resource_(resource) {}

  // Takes the source's resource together with its object.
  managed_ptr(managed_ptr&& other) noexcept
      : resource_(other.resource_), manager_(other.manager_), storage_(other.storage_), object_(other.object_) {
    other.forget();
  }

  managed_ptr& operator=(managed_ptr&& other) {
    if (this == &other) return *this;
    reset();
    if (other.storage_ == nullptr) return *this;
    if (resource_ == other.resource_ || resource_->is_equal(*other.resource_)) {
      manager_ = other.manager_;
      storage_ = other.storage_;
      object_ = other.object_;
      other.forget();
      return *this;
    }
    std::ptrdiff_t offset = reinterpret_cast<std::byte*>(other.object_) - static_cast<std::byte*>(other.storage_);
    void* fresh = other.manager_(other.storage_, resource_, true);
    manager_ = other.manager_;
    storage_ = fresh;
    object_ = reinterpret_cast<T*>(static_cast<std::byte*>(fresh) + offset);
    other.reset();
    return *this;
  }

  managed_ptr(managed_ptr const&) = delete;
  managed_ptr& operator=(managed_ptr const&) = delete;

  ~managed_ptr() { reset(); }

  // Replaces the held object by a U built from args in this owner's resource.
  template <class U, class... Args>
    requires std::is_base_of_v<T, U>
  U& emplace(Args&&... args) {
    reset();
    void* storage = resource_->allocate(sizeof(U), alignof(U));
    U* object;
    try {
      object = ::new (storage) U(std::forward<Args>(args)...);
    } catch (...) {
      resource_->deallocate(storage, sizeof(U), alignof(U));
      throw;
    }
    manager_ = &detail::manage<U>;
    storage_ = storage;
    object_ = object;
    return *object;
  }

  // Destroys the held object, if any.
  void reset() noexcept {
    if (storage_ != nullptr) manager_(storage_, resource_, false);
    forget();
  }

  T* get() const noexcept { return object_; }
  T& operator*() const noexcept { return *object_; }
  T* operator->() const noexcept { return object_; }
  explicit operator bool() const noexcept { return object_ != nullptr; }
  std::pmr::memory_resource* resource() const noexcept { return resource_; }

private:
  void forget() noexcept {
    manager_ = nullptr;
    storage_ = nullptr;
    object_ = nullptr;
  }

  std::pmr::memory_resource* resource_;
  manager_t manager_ = nullptr;
  void* storage_ = nullptr;
  T* object_ = nullptr;
};

} // namespace telka::memmg
