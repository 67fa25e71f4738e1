#pragma once

#include "base/type/matrix_enums.hpp"

namespace telka::mbkbls {

// The CBLAS diagonal code: 132 for a unit diagonal, 131 for a stored one. A
// zero diagonal has no CBLAS counterpart and fails.
int get_matrix_diagonal_fill_int(bast::matrix_diagonal_fill_t fill);

} // namespace telka::mbkbls
