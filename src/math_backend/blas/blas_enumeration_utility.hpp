#pragma once

#include "base/type/matrix_enums.hpp"

// Translation of the system's enumerations into the CBLAS codes.
namespace telka::mbkbls {

inline constexpr int column_major_layout = 102;

// Any value other than lower means upper.
constexpr int get_uplo_int(bast::uplo_t uplo) { return uplo == bast::uplo_t::lower ? 122 : 121; }

constexpr int get_matrix_operation_int(bast::matrix_operation_t operation) {
  return 111 + static_cast<int>(operation);
}

// Any value other than right means left.
constexpr int get_matrix_side_int(bast::matrix_side_t side) { return side == bast::matrix_side_t::right ? 142 : 141; }

} // namespace telka::mbkbls
