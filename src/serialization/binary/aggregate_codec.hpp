/*
 * Lets a record that has opted in be written or read with a single archive & record, with no
 * per-type code. The operator accepts the record, its member count is worked out at compile time
 * by trial brace-initialisation, and a structured binding of that size feeds the fields to the
 * archive one after another. Reading and writing share this path, so both visit the fields in the
 * same order. Reordering, adding or removing a field of a record therefore changes its encoding.
 */
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>

#include "serialization/binary/reader.hpp"
#include "serialization/binary/writer.hpp"

namespace telka::srzb {

// Opt-in for plain aggregate records whose encoding is their fields in
// declaration order: specialise to true next to the record.
template <class T>
inline constexpr bool is_aggregate_record = false;

namespace detail {

// Converts to any member type, so that brace-initialising a record from k of
// them tells whether it has at least k members.
struct any_member {
  // Declared without a body because it is named only inside a requires expression, which is never
  // evaluated.
  template <class U>
  operator U() const;
};

// Counts upwards from an empty pack, adding one any_member per recursion until the initialisation
// is rejected. For a record of three members, one, two and three initialisers are accepted and
// four are too many, so the result is 3.
template <class T, class... A>
constexpr std::size_t count_members() {
  // Initialisers may be fewer than the members, since the rest are then initialised from empty
  // braces. A later member that cannot be initialised that way ends the count early. An array
  // member is counted by its elements, because nothing converts to an array: int a[2] followed by
  // int b gives 3, while a binding needs 2 names.
  if constexpr (requires { T{A{}..., any_member{}}; }) {
    return count_members<T, A..., any_member>();
  } else {
    // The pack holds the last accepted set of initialisers; the one that failed is not in it.
    return sizeof...(A);
  }
}

template <class T>
inline constexpr std::size_t member_count = count_members<T>();

// Applies the archive to every member of the record in declaration order.
// A miscounted record fails to compile at the structured binding, never at
// run time.
template <class Archive, class Record>
auto& serialize_aggregate_impl(Archive& archive, Record& record) {
  // Const is stripped so that a const record being written and a mutable one being read share one
  // count.
  constexpr std::size_t n = member_count<std::remove_const_t<Record>>;
  // The upper limit matches the last branch below, so raising it needs a new branch for each added
  // size.
  static_assert(n >= 1 && n <= 24, "records of 1 to 24 members");
  // A structured binding needs its names spelled out, hence one branch per size. The condition
  // depends on the template parameters, so the branches not taken are not instantiated and their
  // wrong number of names is no error.
  if constexpr (n == 1) {
    // Binding by reference makes each name refer to the record's own field, so a reader fills the
    // record and not a copy.
    auto& [m0] = record;
    return archive & m0;
  } else if constexpr (n == 2) {
    auto& [m0, m1] = record;
    // Groups as (archive & m0) & m1, so what each & returns must itself accept the next field.
    return archive & m0 & m1;
  } else if constexpr (n == 3) {
    auto& [m0, m1, m2] = record;
    return archive & m0 & m1 & m2;
  } else if constexpr (n == 4) {
    auto& [m0, m1, m2, m3] = record;
    return archive & m0 & m1 & m2 & m3;
  } else if constexpr (n == 5) {
    auto& [m0, m1, m2, m3, m4] = record;
    return archive & m0 & m1 & m2 & m3 & m4;
  } else if constexpr (n == 6) {
    auto& [m0, m1, m2, m3, m4, m5] = record;
    return archive & m0 & m1 & m2 & m3 & m4 & m5;
  } else if constexpr (n == 7) {
    auto& [m0, m1, m2, m3, m4, m5, m6] = record;
    return archive & m0 & m1 & m2 & m3 & m4 & m5 & m6;
  } else if constexpr (n == 8) {
    auto& [m0, m1, m2, m3, m4, m5, m6, m7] = record;
    return archive & m0 & m1 & m2 & m3 & m4 & m5 & m6 & m7;
  } else if constexpr (n == 9) {
    auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8] = record;
    return archive & m0 & m1 & m2 & m3 & m4 & m5 & m6 & m7 & m8;
  } else if constexpr (n == 10) {
    auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9] = record;
    return archive & m0 & m1 & m2 & m3 & m4 & m5 & m6 & m7 & m8 & m9;
  } else if constexpr (n == 11) {
    auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10] = record;
    return archive & m0 & m1 & m2 & m3 & m4 & m5 & m6 & m7 & m8 & m9 & m10;
  } else if constexpr (n == 12) {
    auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11] = record;
    return archive & m0 & m1 & m2 & m3 & m4 & m5 & m6 & m7 & m8 & m9 & m10 & m11;
  } else if constexpr (n == 13) {
    auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12] = record;
    return archive & m0 & m1 & m2 & m3 & m4 & m5 & m6 & m7 & m8 & m9 & m10 & m11 & m12;
  } else if constexpr (n == 14) {
    auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13] = record;
    return archive & m0 & m1 & m2 & m3 & m4 & m5 & m6 & m7 & m8 & m9 & m10 & m11 & m12 & m13;
  } else if constexpr (n == 15) {
    auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14] = record;
    return archive & m0 & m1 & m2 & m3 & m4 & m5 & m6 & m7 & m8 & m9 & m10 & m11 & m12 & m13 & m14;
  } else if constexpr (n == 16) {
    auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15] = record;
    return archive & m0 & m1 & m2 & m3 & m4 & m5 & m6 & m7 & m8 & m9 & m10 & m11 & m12 & m13 & m14 & m15;
  } else if constexpr (n == 17) {
    auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16] = record;
    return archive & m0 & m1 & m2 & m3 & m4 & m5 & m6 & m7 & m8 & m9 & m10 & m11 & m12 & m13 & m14 & m15 & m16;
  } else if constexpr (n == 18) {
    auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17] = record;
    return archive & m0 & m1 & m2 & m3 & m4 & m5 & m6 & m7 & m8 & m9 & m10 & m11 & m12 & m13 & m14 & m15 & m16 & m17;
  } else if constexpr (n == 19) {
    auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18] = record;
    return archive & m0 & m1 & m2 & m3 & m4 & m5 & m6 & m7 & m8 & m9 & m10 & m11 & m12 & m13 & m14 & m15 & m16 & m17 & m18;
  } else if constexpr (n == 20) {
    auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18, m19] = record;
    return archive & m0 & m1 & m2 & m3 & m4 & m5 & m6 & m7 & m8 & m9 & m10 & m11 & m12 & m13 & m14 & m15 & m16 & m17 & m18 & m19;
  } else if constexpr (n == 21) {
    auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18, m19, m20] = record;
    return archive & m0 & m1 & m2 & m3 & m4 & m5 & m6 & m7 & m8 & m9 & m10 & m11 & m12 & m13 & m14 & m15 & m16 & m17 & m18 & m19 & m20;
  } else if constexpr (n == 22) {
    auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18, m19, m20, m21] = record;
    return archive & m0 & m1 & m2 & m3 & m4 & m5 & m6 & m7 & m8 & m9 & m10 & m11 & m12 & m13 & m14 & m15 & m16 & m17 & m18 & m19 & m20 & m21;
  } else if constexpr (n == 23) {
    auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18, m19, m20, m21, m22] = record;
    return archive & m0 & m1 & m2 & m3 & m4 & m5 & m6 & m7 & m8 & m9 & m10 & m11 & m12 & m13 & m14 & m15 & m16 & m17 & m18 & m19 & m20 & m21 & m22;
  } else if constexpr (n == 24) {
    auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18, m19, m20, m21, m22, m23] = record;
    return archive & m0 & m1 & m2 & m3 & m4 & m5 & m6 & m7 & m8 & m9 & m10 & m11 & m12 & m13 & m14 & m15 & m16 & m17 & m18 & m19 & m20 & m21 & m22 & m23;
  }
}

} // namespace detail

// Const is removed before the opt-in is looked up, because a specialisation for a record does not
// cover its const form. The base test also holds for writer and reader themselves, not just for
// classes derived from them. A field that is itself an opted-in record comes back through this
// operator and is encoded in place, field by field.
template <class Archive, class Record>
  requires(std::is_base_of_v<writer, Archive> || std::is_base_of_v<reader, Archive>) &&
          is_aggregate_record<std::remove_const_t<Record>>
auto& operator&(Archive& archive, Record& record) {
  return detail::serialize_aggregate_impl(archive, record);
}

} // namespace telka::srzb
