/*
 * Swaps none and transpose, so that applying it twice gives back the first operation; any other
 * value reaches the panic.
 */
#include "linear_algebra/type/orthogonal_matrix_view.hpp"

#include "base/system/panic.hpp"

namespace telka::lino {

bast::matrix_operation_t transpose_operation(bast::matrix_operation_t operation) {
  switch (operation) {
  case bast::matrix_operation_t::none:
    return bast::matrix_operation_t::transpose;
  case bast::matrix_operation_t::transpose:
    return bast::matrix_operation_t::none;
  default:
    TELKA_PANIC("can't transpose");
  }
}

} // namespace telka::lino
