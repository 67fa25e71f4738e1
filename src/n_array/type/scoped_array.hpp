#pragma once

#include <cstddef>

#include "base/memory/scoped_allocator.hpp"
#include "n_array/type/n_array.hpp"

namespace telka {

// An array of the given shape in a scope's memory, aligned like an owner's
// buffer, its elements unset; lives until the scope ends. No memory is taken
// for zero elements (the view's data is then null).
template <class T, int N>
n_array_view<T, N> allocate_scoped_array(scoped_allocator& scope, shape<N> const& extent) {
  long count = element_count<N>(extent);
  T* data = count > 0 ? scope.allocate_array<T>(static_cast<std::size_t>(count)) : nullptr;
  return {data, extent};
}

} // namespace telka
