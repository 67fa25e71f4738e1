#include "math_backend/blas/matrix_diagonal_fill_utility.hpp"

#include "base/system/panic.hpp"

namespace telka::mbkbls {

// The BLAS triangular routines know only two diagonals: the one stored in the
// matrix and an implied unit diagonal. A zero diagonal (strictly triangular
// operand) would need an extra pass over the data, which no caller wants from
// the BLAS layer: the packed kernels expand such diagonals themselves.
//
// Values other than unit and zero select the stored diagonal, so that an
// enumerator read from elsewhere never reaches the library as an invalid code.
int get_matrix_diagonal_fill_int(bast::matrix_diagonal_fill_t fill) {
  switch (fill) {
  case bast::matrix_diagonal_fill_t::unit:
    return 132;
  case bast::matrix_diagonal_fill_t::zero:
    break;
  default:
    return 131;
  }
  TELKA_PANIC("not implemented yet");
}

} // namespace telka::mbkbls
