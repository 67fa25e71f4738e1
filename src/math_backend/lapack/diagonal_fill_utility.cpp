#include "math_backend/lapack/diagonal_fill_utility.hpp"

#include "base/system/panic.hpp"

namespace telka::mbklpk {

// LAPACK's triangular routines take a stored or a unit diagonal only; values
// other than unit and zero select the stored one.
char get_unity_diagonal_fill_char(bast::matrix_diagonal_fill_t fill) {
  switch (fill) {
  case bast::matrix_diagonal_fill_t::unit:
    return 'U';
  case bast::matrix_diagonal_fill_t::zero:
    break;
  default:
    return 'N';
  }
  TELKA_PANIC("not supported");
}

} // namespace telka::mbklpk
