#pragma once

#include <cstdint>

// Tags that select the form of a record of arrays: views of constant
// elements, views of mutable elements, or owning arrays.
namespace telka::basvw {

enum class viewable_kind_t : std::int32_t { const_view = 0, view = 1, owner = 2 };

template <viewable_kind_t Kind>
struct viewable_kind {
  static constexpr viewable_kind_t value = Kind;
};

using const_view_kind = viewable_kind<viewable_kind_t::const_view>;
using owner_kind = viewable_kind<viewable_kind_t::owner>;

} // namespace telka::basvw
