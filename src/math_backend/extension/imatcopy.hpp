#pragma once

#include <cstdint>

#include "base/type/matrix_enums.hpp"

namespace telka::mbkext {

// Replaces the column-major rows x columns matrix A stored with leading
// dimension lda by alpha op(A) stored with leading dimension ldb, in the same
// buffer (which must hold both layouts). Works in place: the only scratch is
// one bit per element. An invalid argument is reported on standard error and
// leaves the buffer unchanged.
void imatcopy(bast::matrix_operation_t op, std::int64_t rows, std::int64_t columns, float alpha, float* data,
              std::int64_t lda, std::int64_t ldb);
void imatcopy(bast::matrix_operation_t op, std::int64_t rows, std::int64_t columns, double alpha, double* data,
              std::int64_t lda, std::int64_t ldb);

} // namespace telka::mbkext
