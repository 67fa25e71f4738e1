/*
 * Adds an allocator-extended copy constructor to a plain aggregate that declares none itself. The
 * number of members is found at compile time by probing brace initialisation, and that count
 * becomes an index sequence. On a copy, structured bindings expose the source's members as a tuple
 * of references, and each one initialises the member at the same position in the new record. A
 * member that can be constructed with the target resource gets it, while references and other
 * values are passed through unchanged. allocator_aware_helper is the type meant for use; the
 * templates in detail carry out these steps for it.
 */
#pragma once

#include <cstddef>
#include <memory_resource>
#include <tuple>
#include <type_traits>
#include <utility>

// Gives an aggregate whose members are owning arrays, other allocator-aware
// records, views, references and scalars a copy constructor onto another
// memory resource: owning members are copied with buffers of exactly their
// element count from the new resource, everything else is copied as it is.
namespace telka::basm {

namespace detail {

// Converts to any member type, to count an aggregate's members: the count is
// the largest number of initializers that brace initialisation accepts (a
// smaller one may fail too, when it leaves a reference member unbound).
struct any_member {
  // Needs no body, because it is named only inside a requires expression, which evaluates nothing.
  // Converting to U& rather than U lets one object stand for a value member and for a non-const
  // reference member alike.
  template <class U>
  operator U&() const noexcept;
};

// Tells whether T can be brace-initialised from K values of unknown type. For K = 2 the tested
// expression is T{any_member{}, any_member{}}.
template <class T, std::size_t K>
constexpr bool accepts_initializers() {
  // The indices J serve only to repeat the initializer K times; the comma expression drops their
  // value. An ill-formed initialisation makes the requires expression false instead of stopping
  // compilation.
  return []<std::size_t... J>(std::index_sequence<J...>) {
    return requires { T{(static_cast<void>(J), any_member{})...}; };
  }(std::make_index_sequence<K>{});
}

// Tries K from 16 downwards, so the first count accepted is the largest. For a record of three
// values, 16 to 4 are rejected and 3 is returned.
template <class T, std::size_t K = 16>
constexpr std::size_t count_members() {
  // K = 0 ends the recursion without a probe; tie_members then rejects that count.
  if constexpr (K == 0 || accepts_initializers<T, K>()) return K;
  else return count_members<T, K - 1>();
}

// The members of an aggregate as references, with their declared types
// (a reference member keeps its reference type).
template <class Declared, class Tied>
struct members {
  // Made by std::tie: lvalue references into the source record, valid only while that record
  // lives.
  Tied tied;
};

// A structured binding must spell out its names, so each count has its own branch, and if
// constexpr instantiates just the one for K. K has to equal the record's member count exactly, or
// the binding does not compile.
template <std::size_t K, class T>
auto tie_members(T const& t) {
  // Without this check a count outside the range would match no branch and the function would
  // return void.
  static_assert(K >= 1 && K <= 16, "allocator-aware records have 1 to 16 members");
  if constexpr (K == 1) {
    // auto& binds to t itself, not to a copy, so the tied references still refer to the caller's
    // record after the return.
    auto& [m0] = t;
    return members<std::tuple<decltype(m0)>, decltype(std::tie(m0))>{std::tie(m0)};
  } else if constexpr (K == 2) {
    // For a record { int n; double& r; } the declared types are int const and double&, while
    // std::tie yields int const& and double&. Only the first list still tells that r is a
    // reference, which copy_one needs to know.
    auto& [m0, m1] = t;
    return members<std::tuple<decltype(m0), decltype(m1)>, decltype(std::tie(m0, m1))>{std::tie(m0, m1)};
  } else if constexpr (K == 3) {
    auto& [m0, m1, m2] = t;
    return members<std::tuple<decltype(m0), decltype(m1), decltype(m2)>, decltype(std::tie(m0, m1, m2))>{std::tie(m0, m1, m2)};
  } else if constexpr (K == 4) {
    auto& [m0, m1, m2, m3] = t;
    return members<std::tuple<decltype(m0), decltype(m1), decltype(m2), decltype(m3)>, decltype(std::tie(m0, m1, m2, m3))>{std::tie(m0, m1, m2, m3)};
  } else if constexpr (K == 5) {
    auto& [m0, m1, m2, m3, m4] = t;
    return members<std::tuple<decltype(m0), decltype(m1), decltype(m2), decltype(m3), decltype(m4)>, decltype(std::tie(m0, m1, m2, m3, m4))>{std::tie(m0, m1, m2, m3, m4)};
  } else if constexpr (K == 6) {
    auto& [m0, m1, m2, m3, m4, m5] = t;
    return members<std::tuple<decltype(m0), decltype(m1), decltype(m2), decltype(m3), decltype(m4), decltype(m5)>, decltype(std::tie(m0, m1, m2, m3, m4, m5))>{std::tie(m0, m1, m2, m3, m4, m5)};
  } else if constexpr (K == 7) {
    auto& [m0, m1, m2, m3, m4, m5, m6] = t;
    return members<std::tuple<decltype(m0), decltype(m1), decltype(m2), decltype(m3), decltype(m4), decltype(m5), decltype(m6)>, decltype(std::tie(m0, m1, m2, m3, m4, m5, m6))>{std::tie(m0, m1, m2, m3, m4, m5, m6)};
  } else if constexpr (K == 8) {
    auto& [m0, m1, m2, m3, m4, m5, m6, m7] = t;
    return members<std::tuple<decltype(m0), decltype(m1), decltype(m2), decltype(m3), decltype(m4), decltype(m5), decltype(m6), decltype(m7)>, decltype(std::tie(m0, m1, m2, m3, m4, m5, m6, m7))>{std::tie(m0, m1, m2, m3, m4, m5, m6, m7)};
  } else if constexpr (K == 9) {
    auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8] = t;
    return members<std::tuple<decltype(m0), decltype(m1), decltype(m2), decltype(m3), decltype(m4), decltype(m5), decltype(m6), decltype(m7), decltype(m8)>, decltype(std::tie(m0, m1, m2, m3, m4, m5, m6, m7, m8))>{std::tie(m0, m1, m2, m3, m4, m5, m6, m7, m8)};
  } else if constexpr (K == 10) {
    auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9] = t;
    return members<std::tuple<decltype(m0), decltype(m1), decltype(m2), decltype(m3), decltype(m4), decltype(m5), decltype(m6), decltype(m7), decltype(m8), decltype(m9)>, decltype(std::tie(m0, m1, m2, m3, m4, m5, m6, m7, m8, m9))>{std::tie(m0, m1, m2, m3, m4, m5, m6, m7, m8, m9)};
  } else if constexpr (K == 11) {
    auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10] = t;
    return members<std::tuple<decltype(m0), decltype(m1), decltype(m2), decltype(m3), decltype(m4), decltype(m5), decltype(m6), decltype(m7), decltype(m8), decltype(m9), decltype(m10)>, decltype(std::tie(m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10))>{std::tie(m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10)};
  } else if constexpr (K == 12) {
    auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11] = t;
    return members<std::tuple<decltype(m0), decltype(m1), decltype(m2), decltype(m3), decltype(m4), decltype(m5), decltype(m6), decltype(m7), decltype(m8), decltype(m9), decltype(m10), decltype(m11)>, decltype(std::tie(m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11))>{std::tie(m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11)};
  } else if constexpr (K == 13) {
    auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12] = t;
    return members<std::tuple<decltype(m0), decltype(m1), decltype(m2), decltype(m3), decltype(m4), decltype(m5), decltype(m6), decltype(m7), decltype(m8), decltype(m9), decltype(m10), decltype(m11), decltype(m12)>, decltype(std::tie(m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12))>{std::tie(m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12)};
  } else if constexpr (K == 14) {
    auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13] = t;
    return members<std::tuple<decltype(m0), decltype(m1), decltype(m2), decltype(m3), decltype(m4), decltype(m5), decltype(m6), decltype(m7), decltype(m8), decltype(m9), decltype(m10), decltype(m11), decltype(m12), decltype(m13)>, decltype(std::tie(m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13))>{std::tie(m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13)};
  } else if constexpr (K == 15) {
    auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14] = t;
    return members<std::tuple<decltype(m0), decltype(m1), decltype(m2), decltype(m3), decltype(m4), decltype(m5), decltype(m6), decltype(m7), decltype(m8), decltype(m9), decltype(m10), decltype(m11), decltype(m12), decltype(m13), decltype(m14)>, decltype(std::tie(m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14))>{std::tie(m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14)};
  } else if constexpr (K == 16) {
    // The last supported size. Raising the limit takes a further branch here, a higher starting K
    // in count_members, and new bounds in both static assertions.
    auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15] = t;
    return members<std::tuple<decltype(m0), decltype(m1), decltype(m2), decltype(m3), decltype(m4), decltype(m5), decltype(m6), decltype(m7), decltype(m8), decltype(m9), decltype(m10), decltype(m11), decltype(m12), decltype(m13), decltype(m14), decltype(m15)>, decltype(std::tie(m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15))>{std::tie(m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15)};
  }
}

// The return type is decltype(auto) so that the branches can differ: the first two return a new V
// by value, the last returns a reference to the source member, which the new record's member is
// then copied from. M is const for a value member of a const source, hence the removal of const.
template <class M>
decltype(auto) copy_member(M& m, std::pmr::polymorphic_allocator<std::byte> allocator) {
  using V = std::remove_const_t<M>;
  // A std::pmr::vector<int> takes this branch, since its copy constructor accepts an allocator; an
  // int fits neither test and falls through to the plain reference.
  if constexpr (std::is_constructible_v<V, M&, std::pmr::polymorphic_allocator<std::byte>>) return V(m, allocator);
  else if constexpr (std::is_constructible_v<V, M&, std::pmr::memory_resource*>) return V(m, allocator.resource());
  else return (m);
}

// Only the specialisation below is defined; it exists to unpack the member indices into a pack.
template <class T, class Indices>
class allocator_aware_impl;

template <class T, unsigned long... I>
class allocator_aware_impl<T, std::integer_sequence<unsigned long, I...>> : public T {
public:
  allocator_aware_impl() = default;
  // Here and in the move below no allocator is passed on: each member's own copy or move
  // constructor decides which resource it uses.
  allocator_aware_impl(T const& data) : T(data) {}
  allocator_aware_impl(T&& data) : T(std::move(data)) {}

  // A copy of source whose owning members live on the allocator's resource.
  allocator_aware_impl(allocator_aware_impl const& source, std::pmr::polymorphic_allocator<std::byte> allocator)
      : allocator_aware_impl(tie_members<sizeof...(I)>(static_cast<T const&>(source)), allocator) {}

private:
  // Second step of the copy above: the indices expand to one copy_one call per member, in
  // declaration order, inside a brace initialisation of T. A member returned by value is built
  // directly in its place, without a further move.
  template <class Declared, class Tied>
  allocator_aware_impl(members<Declared, Tied> const& m, std::pmr::polymorphic_allocator<std::byte> allocator)
      : T{copy_one<std::tuple_element_t<I, Declared>>(std::get<I>(m.tied), allocator)...} {}

  // Declared is passed explicitly because M, deduced from the tied reference, looks the same for a
  // value member and a reference member.
  template <class Declared, class M>
  static decltype(auto) copy_one(M& member, std::pmr::polymorphic_allocator<std::byte> allocator) {
    // A reference member must refer to the same outside object as the source's. Through
    // copy_member, a std::pmr::vector<int> const& would yield a temporary copy instead.
    if constexpr (std::is_reference_v<Declared>) return (member);
    else return copy_member(member, allocator);
  }
};

} // namespace detail

// Supplies the index sequence, so that users name only T, and adds what the inherited constructors
// do not cover.
template <class T>
  requires std::is_aggregate_v<T>
class allocator_aware_helper
    : public detail::allocator_aware_impl<T, std::make_integer_sequence<unsigned long, detail::count_members<T>()>> {
  using base = detail::allocator_aware_impl<T, std::make_integer_sequence<unsigned long, detail::count_members<T>()>>;
  // count_members starts at 16 and would report a record of 17 values as 16, so longer records are
  // caught here.
  static_assert(!detail::accepts_initializers<T, 17>(), "allocator-aware records have 1 to 16 members");

public:
  using base::base;
  // A using declaration does not inherit the default constructor, so it is declared again.
  allocator_aware_helper() = default;
  // This signature also satisfies copy_member's first test, so a helper nested as a member of
  // another record is copied onto the same resource, and its owning members with it.
  allocator_aware_helper(allocator_aware_helper const& source, std::pmr::polymorphic_allocator<std::byte> allocator)
      : base(source, allocator) {}
};

} // namespace telka::basm
