#pragma once

#include "base/type/matrix_enums.hpp"

namespace telka::mbklpk {

// LAPACK's diagonal character: 'U' for a unit diagonal, 'N' for a stored one.
// A zero diagonal has no LAPACK counterpart and fails.
char get_unity_diagonal_fill_char(bast::matrix_diagonal_fill_t fill);

} // namespace telka::mbklpk
