#pragma once

#include <array>
#include <type_traits>

#include "base/type/matrix_enums.hpp"

namespace telka {

// N extents of an array, first index fastest in storage.
template <int N>
using shape = std::array<long, N>;

template <int N>
long element_count(shape<N> const& s) {
  long n = 1;
  for (long e : s) n *= e;
  return n;
}

struct no_policy {};

} // namespace telka

namespace telka::narb {
// Dense array without constraint; the structure of every rank-1 and rank-3 array.
struct general_structure {};
} // namespace telka::narb

namespace telka::linb {
// Square symmetric matrix: only the lower triangle (row >= column) is read.
struct symmetric_structure {};
// Triangular matrix; the other triangle is ignored.
template <bast::uplo_t uplo>
struct triangular_structure {};
// Symmetric matrix whose diagonal is implied by fill (unit or zero); only the
// strict lower triangle is stored, packed.
template <bast::matrix_diagonal_fill_t fill>
struct dx_symmetric_structure {};

using lower_triangular_structure = triangular_structure<bast::uplo_t::lower>;
using upper_triangular_structure = triangular_structure<bast::uplo_t::upper>;
} // namespace telka::linb

namespace telka::narb {
template <class S>
inline constexpr bool is_symmetric_v = std::is_same_v<S, linb::symmetric_structure>;
} // namespace telka::narb
