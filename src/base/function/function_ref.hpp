#pragma once

#include <memory>
#include <type_traits>
#include <utility>

namespace telka::basf {

template <class Signature>
class function_ref;

// Non-owning reference to a callable: the object's address and a thunk that
// calls it. The referenced callable must outlive every call.
template <class R, class... A>
class function_ref<R(A...)> {
public:
  template <class T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, function_ref> && std::is_invocable_r_v<R, T&, A...>)
  function_ref(T&& object) noexcept // NOLINT: implicit by design, like a reference
      : object_(const_cast<void*>(static_cast<void const*>(std::addressof(object)))),
        thunk_(&call<std::remove_reference_t<T>>) {}

  template <class T>
  static function_ref bind_to(T& object) noexcept {
    return function_ref(object);
  }

  R operator()(A... args) const { return thunk_(object_, std::forward<A>(args)...); }

private:
  template <class T>
  static R call(void* object, A... args) {
    if constexpr (std::is_void_v<R>) {
      (*static_cast<T*>(object))(std::forward<A>(args)...);
    } else {
      return (*static_cast<T*>(object))(std::forward<A>(args)...);
    }
  }

  void* object_;
  R (*thunk_)(void*, A...);
};

} // namespace telka::basf
